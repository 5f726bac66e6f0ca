/* The crash handler: installed and removed by the host, which reads back the
 * records of earlier crashes; Crash faults on purpose to test the records. */
#ifndef BF_CEXCEPTIONHANDLER_I
#define BF_CEXCEPTIONHANDLER_I

%include "WStringVector.i"

%{
#include "core/common/CExceptionHandler.h"
%}

class CExceptionHandler {
public:
  /* The first flag has no effect; the second is the terminate flag. */
  CExceptionHandler(bool unused = false, bool terminateProcess = true);
  virtual ~CExceptionHandler();

  bool SetHandler();
  void UnsetHandler();
  std::vector< std::wstring > GetLatestCrashes();

  static std::wstring GetVersion();
  /* Does not return: the process faults. */
  static void Crash();
};

#endif
