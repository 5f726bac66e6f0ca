// A native host for the C# tests' second processes: it loads the module and calls
// its exports as the C# host does, for what cannot run inside the Mono test
// process (a crash, which Mono would take for its own, and the log file options,
// which act only before the first log line of a process).
//
//   bf_host_child crash <temp folder>     installs the crash handler and crashes
//   bf_host_child logfile <folder> <other folder>
//   bf_host_child named <folder>          a file name from prefix and suffix
//   bf_host_child nofile <folder>         file logging switched off
// It prints the log folder in use after logging, and exits 0 when the scenario ran.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void* g_module = nullptr;

template <class F>
F entry(const char* name)
{
    void* symbol = dlsym(g_module, name);
    if (!symbol) {
        std::fprintf(stderr, "missing export %s\n", name);
        std::exit(3);
    }
    return reinterpret_cast<F>(symbol);
}

}  // namespace

// Declarations of the exports as the host sees them (only their types are used).
namespace exports {
void set_log_level(int level);
void set_log_folder(const char16_t* folder);
void set_log_directory(const char16_t* folder);
void set_log_name(const char16_t* name);
void set_log_name_prefix(const char* prefix);
void set_log_name_suffix(const char* suffix);
void set_disable_file_log(unsigned flag);
void bfremote_log(int level, const char* tag, const char* message);
void* get_log_directory();
void* new_CExceptionHandler__SWIG_2();
unsigned CExceptionHandler_SetHandler(void* handler);
void CExceptionHandler_Crash();
}  // namespace exports

#define BF_EXPORT(name) entry<decltype(&exports::name)>("CSharp_BrackenfoldfSwigfcommon_" #name "___")

namespace {

std::u16string utf16(const char* ascii)
{
    std::u16string text;
    for (const char* p = ascii; *p; ++p) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return text;
}

// The wide maker: the host's string is a malloc'ed narrow copy (the paths are ASCII).
void* makeWide(const char16_t* text)
{
    std::string narrow;
    for (const char16_t* p = text; p && *p; ++p) narrow.push_back(static_cast<char>(*p));
    return strdup(narrow.c_str());
}

void printLogDirectory()
{
    using Register = void (*)(void* (*)(const char16_t*));
    reinterpret_cast<Register>(entry<void*>("SWIGRegisterWStringCallback_Common"))(makeWide);
    char* folder = static_cast<char*>(BF_EXPORT(get_log_directory)());
    std::printf("%s\n", folder ? folder : "(null)");
    std::free(folder);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    g_module = dlopen("libBrackenfold.so", RTLD_NOW | RTLD_GLOBAL);
    if (!g_module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    const std::string mode = argv[1];
    const std::u16string folder = utf16(argv[2]);
    BF_EXPORT(set_log_level)(2);

    if (mode == "crash") {
        // The records go to the given folder.
        using SetTempPath = void (*)(const char*);
        reinterpret_cast<SetTempPath>(dlsym(RTLD_DEFAULT, "bfsim_set_temp_path"))(argv[2]);
        void* handler = BF_EXPORT(new_CExceptionHandler__SWIG_2)();
        if (!BF_EXPORT(CExceptionHandler_SetHandler)(handler)) return 4;
        BF_EXPORT(CExceptionHandler_Crash)();
        return 5;  // not reached
    }
    if (mode == "logfile" && argc >= 4) {
        const std::u16string other = utf16(argv[3]);
        BF_EXPORT(set_log_directory)(other.c_str());
        BF_EXPORT(set_log_folder)(folder.c_str());
        BF_EXPORT(set_log_name)(u"host.log");
        BF_EXPORT(bfremote_log)(2, "HostChild", "first line");
        // Too late: the file is open.
        BF_EXPORT(set_log_folder)(other.c_str());
        BF_EXPORT(set_log_name)(u"late.log");
        BF_EXPORT(bfremote_log)(2, "HostChild", "second line");
    } else if (mode == "named") {
        BF_EXPORT(set_log_folder)(folder.c_str());
        BF_EXPORT(set_log_name_prefix)("pre.");
        BF_EXPORT(set_log_name_suffix)(".suf");
        BF_EXPORT(bfremote_log)(2, "HostChild", "named line");
    } else if (mode == "nofile") {
        BF_EXPORT(set_disable_file_log)(2);
        BF_EXPORT(set_log_folder)(folder.c_str());
        BF_EXPORT(bfremote_log)(2, "HostChild", "unwritten line");
    } else {
        return 2;
    }
    printLogDirectory();
    return 0;
}
