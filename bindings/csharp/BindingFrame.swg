/* The frame every binding module is built on; each module's interface includes it
 * first, after its %module line.
 *
 * - Each module has its own registration of the host's throwers and string makers
 *   (four exports, SWIGRegister..._<module>); its wrappers and directors read only it.
 *   A thrower or maker the host never registered is not called (see BindingRuntime.h).
 * - Texts: a null narrow or wide text is the empty string; wide text crosses as
 *   UTF-16 (surrogate pairs included); text results and texts handed to host
 *   delegates are made by the module's makers, which return a handle of a host string.
 * - A null by-value object is a default value; a null reference is refused with the
 *   host's argument-null exception, "<type> const & type is null".
 * - No native exception leaves an export: what escapes is raised as a host exception
 *   and the export returns its zero result.
 * - No host exception raised in an override unwinds through native frames: it is
 *   logged at level 4 and the override returns its zero result.
 *
 * Build with -DSWIG_CSHARP_NO_EXCEPTION_HELPER -DSWIG_CSHARP_NO_STRING_HELPER
 * -DSWIG_CSHARP_NO_WSTRING_HELPER -DSWIG_CSHARP_NO_WSTRING_EXCEPTION_HELPER: this
 * file replaces those helpers.
 */

%include <std_string.i>
%include <std_wstring.i>
%include <std_except.i>
%include <stdint.i>

/* ---- Registration --------------------------------------------------------------- */

%insert(runtime) %{
#include "bindings/csharp/BindingRuntime.h"
#include "platform/text.h"

typedef enum {
  SWIG_CSharpApplicationException,
  SWIG_CSharpArithmeticException,
  SWIG_CSharpDivideByZeroException,
  SWIG_CSharpIndexOutOfRangeException,
  SWIG_CSharpInvalidCastException,
  SWIG_CSharpInvalidOperationException,
  SWIG_CSharpIOException,
  SWIG_CSharpNullReferenceException,
  SWIG_CSharpOutOfMemoryException,
  SWIG_CSharpOverflowException,
  SWIG_CSharpSystemException
} SWIG_CSharpExceptionCodes;

typedef enum {
  SWIG_CSharpArgumentException,
  SWIG_CSharpArgumentNullException,
  SWIG_CSharpArgumentOutOfRangeException
} SWIG_CSharpExceptionArgumentCodes;

/* This module's registration: null until the host registers. */
static brackenfold::binding::ModuleRegistration SWIG_bf_registration = {"$module", {}, {}, {}, {}};

static void SWIGUNUSED SWIG_CSharpSetPendingException(SWIG_CSharpExceptionCodes code, const char *msg) {
  brackenfold::binding::raise(SWIG_bf_registration, (int)code, msg);
}

static void SWIGUNUSED SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpExceptionArgumentCodes code, const char *msg, const char *param_name) {
  brackenfold::binding::raiseArgument(SWIG_bf_registration, (int)code, msg, param_name);
}

#define SWIG_BF_RAISE_CURRENT() brackenfold::binding::raiseCurrentException(SWIG_bf_registration)


extern "C" SWIGEXPORT void SWIGSTDCALL SWIGRegisterExceptionCallbacks_$module(
    BfExceptionThrower applicationCallback, BfExceptionThrower arithmeticCallback,
    BfExceptionThrower divideByZeroCallback, BfExceptionThrower indexOutOfRangeCallback,
    BfExceptionThrower invalidCastCallback, BfExceptionThrower invalidOperationCallback,
    BfExceptionThrower ioCallback, BfExceptionThrower nullReferenceCallback,
    BfExceptionThrower outOfMemoryCallback, BfExceptionThrower overflowCallback,
    BfExceptionThrower systemCallback) {
  const BfExceptionThrower throwers[] = {applicationCallback, arithmeticCallback, divideByZeroCallback,
                                         indexOutOfRangeCallback, invalidCastCallback, invalidOperationCallback,
                                         ioCallback, nullReferenceCallback, outOfMemoryCallback,
                                         overflowCallback, systemCallback};
  for (int i = 0; i < brackenfold::binding::kExceptionCodeCount; ++i)
    SWIG_bf_registration.throwers[i].store(throwers[i], std::memory_order_release);
}

extern "C" SWIGEXPORT void SWIGSTDCALL SWIGRegisterExceptionArgumentCallbacks_$module(
    BfArgumentThrower argumentCallback, BfArgumentThrower argumentNullCallback,
    BfArgumentThrower argumentOutOfRangeCallback) {
  SWIG_bf_registration.argumentThrowers[0].store(argumentCallback, std::memory_order_release);
  SWIG_bf_registration.argumentThrowers[1].store(argumentNullCallback, std::memory_order_release);
  SWIG_bf_registration.argumentThrowers[2].store(argumentOutOfRangeCallback, std::memory_order_release);
}

extern "C" SWIGEXPORT void SWIGSTDCALL SWIGRegisterStringCallback_$module(BfStringMaker callback) {
  SWIG_bf_registration.narrowMaker.store(callback, std::memory_order_release);
}

extern "C" SWIGEXPORT void SWIGSTDCALL SWIGRegisterWStringCallback_$module(BfWStringMaker callback) {
  SWIG_bf_registration.wideMaker.store(callback, std::memory_order_release);
}
%}

/* The host side of the registration, in the module's intermediary class. The
 * makers hand back a GCHandle of the new string; Take turns one into the string
 * and frees it (a null handle is a null string). */
%pragma(csharp) imclasscode=%{
  internal class SWIGExceptionHelper {
    public delegate void ExceptionDelegate(global::System.IntPtr message);
    public delegate void ExceptionArgumentDelegate(global::System.IntPtr message, global::System.IntPtr paramName);

    static ExceptionDelegate applicationDelegate = new ExceptionDelegate(SetPendingApplicationException);
    static ExceptionDelegate arithmeticDelegate = new ExceptionDelegate(SetPendingArithmeticException);
    static ExceptionDelegate divideByZeroDelegate = new ExceptionDelegate(SetPendingDivideByZeroException);
    static ExceptionDelegate indexOutOfRangeDelegate = new ExceptionDelegate(SetPendingIndexOutOfRangeException);
    static ExceptionDelegate invalidCastDelegate = new ExceptionDelegate(SetPendingInvalidCastException);
    static ExceptionDelegate invalidOperationDelegate = new ExceptionDelegate(SetPendingInvalidOperationException);
    static ExceptionDelegate ioDelegate = new ExceptionDelegate(SetPendingIOException);
    static ExceptionDelegate nullReferenceDelegate = new ExceptionDelegate(SetPendingNullReferenceException);
    static ExceptionDelegate outOfMemoryDelegate = new ExceptionDelegate(SetPendingOutOfMemoryException);
    static ExceptionDelegate overflowDelegate = new ExceptionDelegate(SetPendingOverflowException);
    static ExceptionDelegate systemDelegate = new ExceptionDelegate(SetPendingSystemException);

    static ExceptionArgumentDelegate argumentDelegate = new ExceptionArgumentDelegate(SetPendingArgumentException);
    static ExceptionArgumentDelegate argumentNullDelegate = new ExceptionArgumentDelegate(SetPendingArgumentNullException);
    static ExceptionArgumentDelegate argumentOutOfRangeDelegate = new ExceptionArgumentDelegate(SetPendingArgumentOutOfRangeException);

    [global::System.Runtime.InteropServices.DllImport("$dllimport", EntryPoint="SWIGRegisterExceptionCallbacks_$module")]
    public static extern void SWIGRegisterExceptionCallbacks_$module(
        ExceptionDelegate applicationDelegate, ExceptionDelegate arithmeticDelegate,
        ExceptionDelegate divideByZeroDelegate, ExceptionDelegate indexOutOfRangeDelegate,
        ExceptionDelegate invalidCastDelegate, ExceptionDelegate invalidOperationDelegate,
        ExceptionDelegate ioDelegate, ExceptionDelegate nullReferenceDelegate,
        ExceptionDelegate outOfMemoryDelegate, ExceptionDelegate overflowDelegate,
        ExceptionDelegate systemExceptionDelegate);

    [global::System.Runtime.InteropServices.DllImport("$dllimport", EntryPoint="SWIGRegisterExceptionArgumentCallbacks_$module")]
    public static extern void SWIGRegisterExceptionArgumentCallbacks_$module(
        ExceptionArgumentDelegate argumentDelegate, ExceptionArgumentDelegate argumentNullDelegate,
        ExceptionArgumentDelegate argumentOutOfRangeDelegate);

    static void SetPendingApplicationException(global::System.IntPtr messagePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      SWIGPendingException.Set(new global::System.ApplicationException(message, SWIGPendingException.Retrieve()));
    }
    static void SetPendingArithmeticException(global::System.IntPtr messagePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      SWIGPendingException.Set(new global::System.ArithmeticException(message, SWIGPendingException.Retrieve()));
    }
    static void SetPendingDivideByZeroException(global::System.IntPtr messagePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      SWIGPendingException.Set(new global::System.DivideByZeroException(message, SWIGPendingException.Retrieve()));
    }
    static void SetPendingIndexOutOfRangeException(global::System.IntPtr messagePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      SWIGPendingException.Set(new global::System.IndexOutOfRangeException(message, SWIGPendingException.Retrieve()));
    }
    static void SetPendingInvalidCastException(global::System.IntPtr messagePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      SWIGPendingException.Set(new global::System.InvalidCastException(message, SWIGPendingException.Retrieve()));
    }
    static void SetPendingInvalidOperationException(global::System.IntPtr messagePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      SWIGPendingException.Set(new global::System.InvalidOperationException(message, SWIGPendingException.Retrieve()));
    }
    static void SetPendingIOException(global::System.IntPtr messagePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      SWIGPendingException.Set(new global::System.IO.IOException(message, SWIGPendingException.Retrieve()));
    }
    static void SetPendingNullReferenceException(global::System.IntPtr messagePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      SWIGPendingException.Set(new global::System.NullReferenceException(message, SWIGPendingException.Retrieve()));
    }
    static void SetPendingOutOfMemoryException(global::System.IntPtr messagePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      SWIGPendingException.Set(new global::System.OutOfMemoryException(message, SWIGPendingException.Retrieve()));
    }
    static void SetPendingOverflowException(global::System.IntPtr messagePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      SWIGPendingException.Set(new global::System.OverflowException(message, SWIGPendingException.Retrieve()));
    }
    static void SetPendingSystemException(global::System.IntPtr messagePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      SWIGPendingException.Set(new global::System.SystemException(message, SWIGPendingException.Retrieve()));
    }
    static void SetPendingArgumentException(global::System.IntPtr messagePtr, global::System.IntPtr paramNamePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      string paramName = SWIGStringHelper.FromUtf8(paramNamePtr);
      SWIGPendingException.Set(new global::System.ArgumentException(message, paramName, SWIGPendingException.Retrieve()));
    }
    static void SetPendingArgumentNullException(global::System.IntPtr messagePtr, global::System.IntPtr paramNamePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      string paramName = SWIGStringHelper.FromUtf8(paramNamePtr);
      global::System.Exception e = SWIGPendingException.Retrieve();
      if (e != null) message = message + " Inner Exception: " + e.Message;
      SWIGPendingException.Set(new global::System.ArgumentNullException(paramName, message));
    }
    static void SetPendingArgumentOutOfRangeException(global::System.IntPtr messagePtr, global::System.IntPtr paramNamePtr) {
      string message = SWIGStringHelper.FromUtf8(messagePtr);
      string paramName = SWIGStringHelper.FromUtf8(paramNamePtr);
      global::System.Exception e = SWIGPendingException.Retrieve();
      if (e != null) message = message + " Inner Exception: " + e.Message;
      SWIGPendingException.Set(new global::System.ArgumentOutOfRangeException(paramName, message));
    }

    internal static void Register() {
      SWIGRegisterExceptionCallbacks_$module(applicationDelegate, arithmeticDelegate, divideByZeroDelegate,
          indexOutOfRangeDelegate, invalidCastDelegate, invalidOperationDelegate, ioDelegate,
          nullReferenceDelegate, outOfMemoryDelegate, overflowDelegate, systemDelegate);
      SWIGRegisterExceptionArgumentCallbacks_$module(argumentDelegate, argumentNullDelegate, argumentOutOfRangeDelegate);
    }

    static SWIGExceptionHelper() {
      Register();
    }
  }

  internal static SWIGExceptionHelper swigExceptionHelper = new SWIGExceptionHelper();

  public class SWIGPendingException {
    [global::System.ThreadStatic]
    private static global::System.Exception pendingException = null;
    private static int numExceptionsPending = 0;
    private static global::System.Object exceptionsLock = null;

    public static bool Pending {
      get {
        bool pending = false;
        if (numExceptionsPending > 0)
          if (pendingException != null)
            pending = true;
        return pending;
      }
    }

    public static void Set(global::System.Exception e) {
      if (pendingException != null)
        throw new global::System.ApplicationException("FATAL: An earlier pending exception from unmanaged code was missed and thus not thrown (" + pendingException.ToString() + ")", e);
      pendingException = e;
      lock(exceptionsLock) {
        numExceptionsPending++;
      }
    }

    public static global::System.Exception Retrieve() {
      global::System.Exception e = null;
      if (numExceptionsPending > 0) {
        if (pendingException != null) {
          e = pendingException;
          pendingException = null;
          lock(exceptionsLock) {
            numExceptionsPending--;
          }
        }
      }
      return e;
    }

    static SWIGPendingException() {
      exceptionsLock = new global::System.Object();
    }
  }

  internal class SWIGStringHelper {
    public delegate global::System.IntPtr SWIGStringDelegate(global::System.IntPtr utf8);
    public delegate global::System.IntPtr SWIGWStringDelegate(global::System.IntPtr utf16);

    static SWIGStringDelegate stringDelegate = new SWIGStringDelegate(CreateString);
    static SWIGWStringDelegate wstringDelegate = new SWIGWStringDelegate(CreateWString);

    [global::System.Runtime.InteropServices.DllImport("$dllimport", EntryPoint="SWIGRegisterStringCallback_$module")]
    public static extern void SWIGRegisterStringCallback_$module(SWIGStringDelegate stringDelegate);

    [global::System.Runtime.InteropServices.DllImport("$dllimport", EntryPoint="SWIGRegisterWStringCallback_$module")]
    public static extern void SWIGRegisterWStringCallback_$module(SWIGWStringDelegate wstringDelegate);

    /* NUL-terminated UTF-8; bytes that are not UTF-8 become U+FFFD. */
    internal static unsafe string FromUtf8(global::System.IntPtr utf8) {
      if (utf8 == global::System.IntPtr.Zero) return null;
      byte* p = (byte*)utf8;
      int length = 0;
      while (p[length] != 0) ++length;
      return global::System.Text.Encoding.UTF8.GetString(p, length);
    }

    static global::System.IntPtr Handle(string text) {
      return global::System.Runtime.InteropServices.GCHandle.ToIntPtr(
          global::System.Runtime.InteropServices.GCHandle.Alloc(text ?? string.Empty));
    }

    static global::System.IntPtr CreateString(global::System.IntPtr utf8) {
      return Handle(FromUtf8(utf8));
    }

    /* NUL-terminated UTF-16. */
    static global::System.IntPtr CreateWString(global::System.IntPtr utf16) {
      return Handle(global::System.Runtime.InteropServices.Marshal.PtrToStringUni(utf16));
    }

    internal static string Take(global::System.IntPtr handle) {
      if (handle == global::System.IntPtr.Zero) return null;
      global::System.Runtime.InteropServices.GCHandle h = global::System.Runtime.InteropServices.GCHandle.FromIntPtr(handle);
      string text = (string)h.Target;
      h.Free();
      return text;
    }

    /* A text an override returns to native code, which copies it at once: the
     * buffer lives until the next text returned on the same thread. */
    [global::System.ThreadStatic]
    static global::System.IntPtr lent;

    internal static global::System.IntPtr Lend(string text, bool wide) {
      if (lent != global::System.IntPtr.Zero) {
        global::System.Runtime.InteropServices.Marshal.FreeHGlobal(lent);
        lent = global::System.IntPtr.Zero;
      }
      if (text == null) return global::System.IntPtr.Zero;
      byte[] bytes = wide ? global::System.Text.Encoding.Unicode.GetBytes(text) : global::System.Text.Encoding.UTF8.GetBytes(text);
      int terminator = wide ? 2 : 1;
      lent = global::System.Runtime.InteropServices.Marshal.AllocHGlobal(bytes.Length + terminator);
      global::System.Runtime.InteropServices.Marshal.Copy(bytes, 0, lent, bytes.Length);
      for (int i = 0; i < terminator; ++i)
        global::System.Runtime.InteropServices.Marshal.WriteByte(lent, bytes.Length + i, 0);
      return lent;
    }

    internal static void Register() {
      SWIGRegisterStringCallback_$module(stringDelegate);
      SWIGRegisterWStringCallback_$module(wstringDelegate);
    }

    static SWIGStringHelper() {
      Register();
    }
  }

  internal static SWIGStringHelper swigStringHelper = new SWIGStringHelper();

  /* Registers all four again (after a host replaced them through the exports). */
  internal static void SWIGRegisterAll() {
    SWIGExceptionHelper.Register();
    SWIGStringHelper.Register();
  }

  /* Overrides run on native threads inside native frames: what they raise is
   * logged through the common module's log export and goes no further. */
  internal static class SWIGDirectorGuard {
    internal static void Report(object self, string method, global::System.Exception e) {
      try {
        global::System.Type t = self.GetType();
        while (t.BaseType != null && t.Assembly != typeof(SWIGDirectorGuard).Assembly) t = t.BaseType;
        global::Brackenfold.Swig.common.Common.bfremote_log(4, "BFREMOTE",
            t.FullName + "::" + method + "(): the host override raised " + e.GetType().FullName + ": " + e.Message);
      } catch (global::System.Exception) {
      }
    }

    internal static T Call<T>(object self, string method, global::System.Func<T> call) {
      try {
        return call();
      } catch (global::System.Exception e) {
        Report(self, method, e);
        return default(T);
      }
    }
  }

%}

/* ---- Native exceptions -------------------------------------------------------------- */

%feature("except", canthrow=1) %{
  try {
    $action
  } catch (...) {
    SWIG_BF_RAISE_CURRENT();
    return $null;
  }
%}

/* ---- Narrow text ------------------------------------------------------------------ */

namespace std {
%typemap(ctype, out="void *") string, const string & "const char *"
%typemap(imtype, out="global::System.IntPtr") string, const string & "string"

%typemap(in, canthrow=1) string
%{ try { $1 = brackenfold::binding::narrowFromHost($input); } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; } %}
%typemap(in, canthrow=1) const string & (std::string temp)
%{ try { temp = brackenfold::binding::narrowFromHost($input); } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; }
   $1 = &temp; %}

%typemap(out, canthrow=1) string %{ $result = brackenfold::binding::makeString(SWIG_bf_registration, $1); %}
%typemap(out, canthrow=1) const string & %{ $result = brackenfold::binding::makeString(SWIG_bf_registration, *$1); %}

%typemap(csout, excode=SWIGEXCODE) string, const string & {
    string ret = $imclassname.SWIGStringHelper.Take($imcall);$excode
    return ret;
  }
%typemap(csvarout, excode=SWIGEXCODE2) string, const string & %{
    get {
      string ret = $imclassname.SWIGStringHelper.Take($imcall);$excode
      return ret;
    } %}

%typemap(directorin) string, const string & %{ $input = brackenfold::binding::makeString(SWIG_bf_registration, $1); %}
%typemap(csdirectorin) string, const string & "$imclassname.SWIGStringHelper.Take($iminput)"

%typemap(directorout) string
%{ $result = brackenfold::binding::narrowFromHost($input); %}
%typemap(directorout) const string &
%{ static thread_local std::string $1_str;
   $1_str = brackenfold::binding::narrowFromHost($input);
   $result = &$1_str; %}

%typemap(throws, canthrow=1) string, const string &
%{ SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException, $1.c_str());
   return $null; %}
}

/* C texts: arguments pass as they come (null stays null); results and texts
 * handed to overrides go through the maker like strings (a null result is null). */
%typemap(ctype, out="void *") char *, char[ANY], char[] "char *"
%typemap(imtype, out="global::System.IntPtr") char *, char[ANY], char[] "string"
%typemap(out, canthrow=1) char *, char[ANY], char[]
%{ $result = $1 ? brackenfold::binding::makeString(SWIG_bf_registration, (const char *)$1) : 0; %}
%typemap(csout, excode=SWIGEXCODE) char *, char[ANY], char[] {
    string ret = $imclassname.SWIGStringHelper.Take($imcall);$excode
    return ret;
  }
%typemap(csvarout, excode=SWIGEXCODE2) char *, char[ANY], char[] %{
    get {
      string ret = $imclassname.SWIGStringHelper.Take($imcall);$excode
      return ret;
    } %}
%typemap(directorin) char *, char[ANY], char[]
%{ $input = $1 ? brackenfold::binding::makeString(SWIG_bf_registration, (const char *)$1) : 0; %}
%typemap(csdirectorin) char *, char[ANY], char[] "$imclassname.SWIGStringHelper.Take($iminput)"

/* ---- Wide text -------------------------------------------------------------------- */

namespace std {
%typemap(ctype, out="void *") wstring, const wstring & "const char16_t *"
%typemap(imtype,
         inattributes="[global::System.Runtime.InteropServices.MarshalAs(global::System.Runtime.InteropServices.UnmanagedType.LPWStr)]",
         out="global::System.IntPtr") wstring, const wstring & "string"

%typemap(in, canthrow=1) wstring
%{ try { $1 = brackenfold::binding::wideFromHost($input); } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; } %}
%typemap(in, canthrow=1) const wstring & (std::wstring temp)
%{ try { temp = brackenfold::binding::wideFromHost($input); } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; }
   $1 = &temp; %}

%typemap(out, canthrow=1) wstring %{ $result = brackenfold::binding::makeWString(SWIG_bf_registration, $1); %}
%typemap(out, canthrow=1) const wstring & %{ $result = brackenfold::binding::makeWString(SWIG_bf_registration, *$1); %}

%typemap(csout, excode=SWIGEXCODE) wstring, const wstring & {
    string ret = $imclassname.SWIGStringHelper.Take($imcall);$excode
    return ret;
  }
%typemap(csvarout, excode=SWIGEXCODE2) wstring, const wstring & %{
    get {
      string ret = $imclassname.SWIGStringHelper.Take($imcall);$excode
      return ret;
    } %}

%typemap(directorin) wstring, const wstring & %{ $input = brackenfold::binding::makeWString(SWIG_bf_registration, $1); %}
%typemap(csdirectorin) wstring, const wstring & "$imclassname.SWIGStringHelper.Take($iminput)"

%typemap(directorout) wstring
%{ $result = brackenfold::binding::wideFromHost($input); %}
%typemap(directorout) const wstring &
%{ static thread_local std::wstring $1_str;
   $1_str = brackenfold::binding::wideFromHost($input);
   $result = &$1_str; %}

%typemap(throws, canthrow=1) wstring, const wstring &
%{ SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException, bfp::wideToUtf8($1).c_str());
   return $null; %}
}

/* ---- Objects ---------------------------------------------------------------------- */

/* By value: a copy; null is a default-constructed value (an error code: success). */
%typemap(in, canthrow=1) SWIGTYPE ($&1_type argp)
%{ argp = ($&1_ltype)$input;
   try {
     if (argp) $1 = *argp; else $1 = $1_basetype();
   } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; } %}

%typemap(out, canthrow=1) SWIGTYPE
%{ try { $result = new $1_ltype($1); } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; } %}

/* By reference: null is refused. */
%typemap(in, canthrow=1) SWIGTYPE &
%{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "$1_type type is null", 0);
    return $null;
  } %}

/* ---- Overrides: nothing the host raises goes back into native code ---------------- */

%typemap(csdirectorout) void
  "try { $cscall; } catch (global::System.Exception swigException) { $imclassname.SWIGDirectorGuard.Report(this, \"$symname\", swigException); }"

%typemap(csdirectorout) bool, char, signed char, unsigned char, short, unsigned short, int, unsigned int,
                        long, unsigned long, long long, unsigned long long, float, double,
                        const bool &, const char &, const signed char &, const unsigned char &, const short &,
                        const unsigned short &, const int &, const unsigned int &, const long &,
                        const unsigned long &, const long long &, const unsigned long long &,
                        const float &, const double &
  "$imclassname.SWIGDirectorGuard.Call(this, \"$symname\", () => $cscall)"

%typemap(csdirectorout) std::string, const std::string &
  "$imclassname.SWIGDirectorGuard.Call(this, \"$symname\", () => $imclassname.SWIGStringHelper.Lend($cscall, false))"
%typemap(csdirectorout) std::wstring, const std::wstring &
  "$imclassname.SWIGDirectorGuard.Call(this, \"$symname\", () => $imclassname.SWIGStringHelper.Lend($cscall, true))"

%typemap(csdirectorout) enum SWIGTYPE, const enum SWIGTYPE &
  "$imclassname.SWIGDirectorGuard.Call(this, \"$symname\", () => (int)$cscall)"

%typemap(csdirectorout) SWIGTYPE
  "$imclassname.SWIGDirectorGuard.Call(this, \"$symname\", () => $&csclassname.getCPtr($cscall).Handle)"

%typemap(csdirectorout) SWIGTYPE *, SWIGTYPE &
  "$imclassname.SWIGDirectorGuard.Call(this, \"$symname\", () => $csclassname.getCPtr($cscall).Handle)"
