/* The utilities of the common module: logging and its settings (bfremote_log and
 * set_log_level are declared in Common.i), the token and focus-assist queries, the
 * MAC address and the crash handler. */
#ifndef BF_UTILITIES_I
#define BF_UTILITIES_I

%include "CMacAddress.i"
%include "CExceptionHandler.i"

%{
#include "bindings/csharp/HostLogging.h"
#include "core/common/FocusAssist.h"
#include "core/common/Identity.h"
#include "core/common/Logging.h"
%}

/* ---- Logging ------------------------------------------------------------------- */

/* The host has no arguments to give a format: see HostLogging.h. */
namespace brackenfold {
namespace binding {
%rename(bfremote_log_fmt) logHostFormat;
%rename(bfremote_log_private_fmt) logHostPrivateFormat;
void logHostFormat(int32_t level, const char *tag, const char *format);
void logHostPrivateFormat(int32_t level, const char *tag, const char *format);
}  // namespace binding
}  // namespace brackenfold

void bfremote_log_private(int32_t level, const char *tag, const char *message);

void set_disable_file_log(bool disabled);
void set_log_directory(const std::wstring &folder);
void set_log_enable_private(bool enabled);
void set_log_folder(const std::wstring &folder);
void set_log_header(const std::string &header);
void set_log_name(const std::wstring &name);
void set_log_name_prefix(const std::string &prefix);
void set_log_name_suffix(const std::string &suffix);

std::wstring get_log_directory();
std::wstring get_log_name();
bool get_log_enable_private();
int32_t get_log_level();
int32_t get_log_max_index();
/* The wide form is shadowed in the host (both take a string): only the narrow one is wrapped. */
%warnfilter(516) truncate_log_param;
std::string truncate_log_param(const std::string &text);
std::wstring truncate_log_param(const std::wstring &text);

/* ---- Token and desktop queries ---------------------------------------------------- */

%apply void *VOID_INT_PTR { void *token }

namespace brackenfold {

class Identity {
public:
  Identity();
  virtual ~Identity();
  /* The integrity level of an access token, or -1. */
  int64_t getTokenIntegrityLevel(void *token);
};

}  // namespace brackenfold

int32_t getFocusAssistProfile();

#endif
