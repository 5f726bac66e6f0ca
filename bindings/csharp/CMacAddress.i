/* CMacAddress, the Bluetooth device address: made empty, copied, from text or
 * from a 48-bit number; read as text, as a number, or tested for emptiness. An
 * address that lives inside another object (a peer's) reaches the host as a view
 * that holds the owner's proxy (Views.swg). */
#ifndef BF_CMACADDRESS_I
#define BF_CMACADDRESS_I

%include "Views.swg"

%{
#include "core/common/CMacAddress.h"
%}

BF_SWIG_RECORD_VIEW(brackenfold::CMacAddress)

namespace brackenfold {

class CMacAddress {
public:
  CMacAddress();
  CMacAddress(const CMacAddress &other);
  explicit CMacAddress(const std::wstring &text);
  explicit CMacAddress(uint64_t value);
  virtual ~CMacAddress();

  std::wstring getStdStringAddress() const;
  uint64_t getUllAddress() const;
  bool isEmpty() const;
};

}  // namespace brackenfold

#endif
