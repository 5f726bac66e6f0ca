/*
 * Imitates the Windows module functions on top of a list of simulated modules and, for real code,
 * the dynamic linker's list of loaded objects. A handle is one of three things: the address of a
 * SimulatedModule, the address of a tag that stands for the executable, or the load address of a
 * shared object. Modules are found by name only after registerSimulatedModule has added them, and
 * unregistering empties a module but keeps its object. The list, the recorded load paths and the
 * injected error share one mutex that is not recursive, so code holding it must not call a
 * function that takes it. The bfsim functions let tests read and reset what was recorded.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/module_control.h"
#include "platform/text.h"

namespace {

// A fake library whose own address serves as its HMODULE, so the object must neither move nor be
// destroyed while a handle may be in use.
struct SimulatedModule {
    std::wstring name;
    // Exported names and their functions. An empty map marks the module as unregistered, which is
    // why registration adds a placeholder when it is given no entries.
    std::map<std::string, FARPROC> entries;
    void (*onFree)() = nullptr;
    int freeCount = 0;  // successful FreeLibrary calls since the reset
};

// State shared by the functions here; the lock guards the other members.
struct Modules {
    std::mutex lock;
    std::vector<std::unique_ptr<SimulatedModule>> simulated;  // never shrinks: handles stay valid
    std::vector<std::wstring> loadedPaths;                    // every path LoadLibrary*W was given
    DWORD systemDirectoryError = 0;                           // non-zero: GetSystemDirectoryW fails
};

const wchar_t kSystemDirectory[] = L"C:\\Windows\\System32";

// Created on first use and never deleted, so it can be used during static initialisation and is
// still there for code that runs while the program exits.
Modules& modules()
{
    static Modules* m = new Modules;
    return *m;
}

// Accepts both slash kinds: "C:\\dir\\a.dll" gives "a.dll", and a name without a separator comes
// back whole.
std::wstring baseName(const std::wstring& path)
{
    auto pos = path.find_last_of(L"/\\");
    return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

// The caller must hold the lock. Only the last path component is compared, ignoring case, so a
// module is found whatever directory the caller names.
SimulatedModule* findSimulated(const std::wstring& name)
{
    Modules& m = modules();
    for (auto& s : m.simulated)
        if (!s->entries.empty() && bfp::equalsIgnoreCase(s->name, baseName(name))) return s.get();
    return nullptr;
}

// The caller must hold the lock. It compares addresses without dereferencing h, so any value may
// be passed in. Unregistered modules still match, as their objects remain in the list.
bool isSimulatedHandle(HMODULE h)
{
    Modules& m = modules();
    for (auto& s : m.simulated)
        if (reinterpret_cast<HMODULE>(s.get()) == h) return true;
    return false;
}

std::string executablePath()
{
    std::vector<char> buf(4096);
    // readlink adds no terminator, so the string is built from the returned length. An empty
    // result means failure.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string();
    return std::string(buf.data(), static_cast<size_t>(n));
}

struct FindByBase {
    uintptr_t base;
    std::string path;
    bool found;
};

int findByBaseCallback(dl_phdr_info* info, size_t, void* data)
{
    auto* f = static_cast<FindByBase*>(data);
    // Objects without a name are skipped, since there would be no path to report. Returning 1 ends
    // the walk at the first match.
    if (info->dlpi_addr == f->base && info->dlpi_name && info->dlpi_name[0]) {
        f->path = info->dlpi_name;
        f->found = true;
        return 1;
    }
    return 0;
}

// The path of the shared object whose load address is `base`.
bool pathOfBase(uintptr_t base, std::string& path)
{
    FindByBase f{base, std::string(), false};
    dl_iterate_phdr(findByBaseCallback, &f);
    if (f.found) path = f.path;
    return f.found;
}

// Only the address is used: it gives the executable a unique non-null handle that cannot coincide
// with a SimulatedModule.
char g_executableTag;
HMODULE executableModule() { return reinterpret_cast<HMODULE>(&g_executableTag); }

// Sizes count wide characters, terminator included. Text of 5 characters with size 6 is copied
// whole and returns 5; with size 5 it is cut to 4 plus the terminator, returns 5 and sets
// ERROR_INSUFFICIENT_BUFFER. The last error is therefore what tells the two apart, and it is
// cleared on success.
DWORD copyOut(const std::wstring& text, LPWSTR out, DWORD size)
{
    if (size == 0 || out == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() + 1 > size) {
        std::wmemcpy(out, text.data(), size - 1);
        out[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::wmemcpy(out, text.data(), text.size());
    out[text.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

// Exists for its initialiser, which registers the reset function when the program starts.
[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&bfsim_module_reset), true);

}  // namespace

namespace bfp {

// Registering a known name again replaces its entries and callback in the same object, so handles
// given out earlier stay valid and see the new entries. The free count is kept.
void registerSimulatedModule(const std::wstring& name, const std::map<std::string, FARPROC>& entries,
                             void (*onFree)())
{
    Modules& m = modules();
    std::lock_guard<std::mutex> guard(m.lock);
    for (auto& s : m.simulated) {
        if (equalsIgnoreCase(s->name, name)) {
            s->entries = entries;
            s->onFree = onFree;
            if (s->entries.empty()) s->entries.emplace("", nullptr);  // keep it registered
            return;
        }
    }
    auto s = std::make_unique<SimulatedModule>();
    s->name = name;
    s->entries = entries;
    s->onFree = onFree;
    if (s->entries.empty()) s->entries.emplace("", nullptr);
    // The list holds pointers, so growing it moves no module and changes no handle.
    m.simulated.push_back(std::move(s));
}

// Empties the entries instead of erasing the module: lookups by name stop finding it, while an old
// handle is still recognised and can be freed.
void unregisterSimulatedModule(const std::wstring& name)
{
    Modules& m = modules();
    std::lock_guard<std::mutex> guard(m.lock);
    for (auto& s : m.simulated)
        if (equalsIgnoreCase(s->name, name)) s->entries.clear();
}

}  // namespace bfp

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule)
{
    if (!phModule) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    // In this mode lpModuleName is not a string but an address inside the wanted module.
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        struct Ctx {
            uintptr_t addr;
            bool found;
            bool main;
            uintptr_t base;
        } ctx{reinterpret_cast<uintptr_t>(lpModuleName), false, false, 0};
        dl_iterate_phdr(
            [](dl_phdr_info* i, size_t, void* d) -> int {
                auto* c = static_cast<Ctx*>(d);
                for (int k = 0; k < i->dlpi_phnum; ++k) {
                    const auto& ph = i->dlpi_phdr[k];
                    if (ph.p_type != PT_LOAD) continue;
                    uintptr_t start = i->dlpi_addr + ph.p_vaddr;
                    // The segment covers start up to but not including start + p_memsz, so an
                    // address just past the end does not belong to it.
                    if (c->addr >= start && c->addr < start + ph.p_memsz) {
                        c->found = true;
                        // The dynamic linker reports the main program with an empty name; it gets
                        // the tag handle instead of its load address.
                        c->main = (i->dlpi_name == nullptr || i->dlpi_name[0] == '\0');
                        c->base = i->dlpi_addr;
                        return 1;
                    }
                }
                return 0;
            },
            &ctx);
        if (!ctx.found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        *phModule = ctx.main ? executableModule() : reinterpret_cast<HMODULE>(ctx.base);
        return TRUE;
    }
    HMODULE h = GetModuleHandleW(lpModuleName);
    if (!h) return FALSE;
    *phModule = h;
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (lpModuleName == nullptr) return executableModule();
    {
        Modules& m = modules();
        std::lock_guard<std::mutex> guard(m.lock);
        if (SimulatedModule* s = findSimulated(lpModuleName)) return reinterpret_cast<HMODULE>(s);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD)
{
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        // The path is recorded before the lookup, so failed loads count too. The block ends first
        // because GetModuleHandleW takes the same lock and would otherwise deadlock.
        Modules& m = modules();
        std::lock_guard<std::mutex> guard(m.lock);
        m.loadedPaths.emplace_back(lpLibFileName);
    }
    HMODULE h = GetModuleHandleW(lpLibFileName);
    if (h) SetLastError(ERROR_SUCCESS);
    return h;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

BOOL FreeLibrary(HMODULE hLibModule)
{
    // Copied under the lock and called after its release, so the callback may itself use the
    // module functions.
    void (*onFree)() = nullptr;
    {
        Modules& m = modules();
        std::lock_guard<std::mutex> guard(m.lock);
        if (!isSimulatedHandle(hLibModule)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        auto* s = reinterpret_cast<SimulatedModule*>(hLibModule);
        // Only counts the call; the module stays in place and its handle remains usable.
        ++s->freeCount;
        onFree = s->onFree;
    }
    if (onFree) onFree();
    return TRUE;
}

extern "C" {

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    Modules& m = modules();
    DWORD error = 0;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        error = m.systemDirectoryError;
    }
    if (error != 0) {
        SetLastError(error);
        return 0;
    }
    const size_t length = std::wcslen(kSystemDirectory);
    // The directory has 19 characters. A null or too small buffer gets 20, the size needed with
    // the terminator, and is not written; a buffer of 20 is filled and 19 is returned.
    if (lpBuffer == nullptr || uSize < length + 1) return static_cast<UINT>(length + 1);
    std::wmemcpy(lpBuffer, kSystemDirectory, length + 1);
    return static_cast<UINT>(length);
}

// Clears what was recorded and the injected error but keeps the registered modules, so handles
// survive a reset.
void bfsim_module_reset(void)
{
    Modules& m = modules();
    std::lock_guard<std::mutex> guard(m.lock);
    m.loadedPaths.clear();
    m.systemDirectoryError = 0;
    for (auto& s : m.simulated) s->freeCount = 0;
}

int bfsim_module_load_count(void)
{
    Modules& m = modules();
    std::lock_guard<std::mutex> guard(m.lock);
    return static_cast<int>(m.loadedPaths.size());
}

size_t bfsim_module_loaded_path(int index, char* buffer, size_t size)
{
    Modules& m = modules();
    std::string path;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        if (index < 0 || static_cast<size_t>(index) >= m.loadedPaths.size()) {
            if (buffer && size > 0) buffer[0] = '\0';
            return 0;
        }
        path = bfp::wideToUtf8(m.loadedPaths[static_cast<size_t>(index)]);
    }
    // Cuts the copy to fit but returns the full length in bytes: a 10-byte path with size 4 stores
    // 3 bytes and a terminator and returns 10. A null buffer just asks for the length.
    if (buffer && size > 0) {
        const size_t n = path.size() < size - 1 ? path.size() : size - 1;
        std::memcpy(buffer, path.data(), n);
        buffer[n] = '\0';
    }
    return path.size();
}

// Compares the whole name, not its last path component, and also finds unregistered modules, so
// the count can be read after unregistering.
int bfsim_module_free_count(const char* name)
{
    if (!name) return 0;
    Modules& m = modules();
    std::lock_guard<std::mutex> guard(m.lock);
    const std::wstring wanted = bfp::utf8ToWide(name);
    for (auto& s : m.simulated)
        if (bfp::equalsIgnoreCase(s->name, wanted)) return s->freeCount;
    return 0;
}

// The error stays in force for later calls until it is set to 0 or the module state is reset.
void bfsim_module_fail_system_directory(uint32_t error)
{
    Modules& m = modules();
    std::lock_guard<std::mutex> guard(m.lock);
    m.systemDirectoryError = error;
}

}  // extern "C"

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    Modules& m = modules();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!isSimulatedHandle(hModule) || !lpProcName) {
        // A null handle reports a missing module; an unknown handle or a null name reports a
        // missing procedure.
        SetLastError(hModule ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto* s = reinterpret_cast<SimulatedModule*>(hModule);
    auto it = s->entries.find(lpProcName);
    // A null function counts as missing, which also hides the placeholder entry of a module
    // registered without entries.
    if (it == s->entries.end() || it->second == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return it->second;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    std::string path;
    if (hModule == nullptr || hModule == executableModule()) {
        path = executablePath();
    } else {
        Modules& m = modules();
        {
            std::lock_guard<std::mutex> guard(m.lock);
            if (isSimulatedHandle(hModule))
                return copyOut(L"C:\\Windows\\System32\\" + reinterpret_cast<SimulatedModule*>(hModule)->name,
                               lpFilename, nSize);
        }
        // Any other handle is taken as a load address, the form GetModuleHandleExW returns for a
        // shared object.
        if (!pathOfBase(reinterpret_cast<uintptr_t>(hModule), path)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
    }
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return copyOut(bfp::utf8ToWide(path), lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    if (nSize == 0 || lpFilename == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::vector<wchar_t> wide(4096);
    DWORD n = GetModuleFileNameW(hModule, wide.data(), static_cast<DWORD>(wide.size()));
    // The wide call has already set the last error.
    if (n == 0) return 0;
    std::string utf8 = bfp::wideToUtf8(std::wstring(wide.data(), n));
    // nSize counts bytes here. For "a" followed by a two-byte character and nSize 3, the cut
    // starts at 2, lands on a continuation byte and moves back to 1, so only "a" is stored; the
    // return value is still 3.
    if (utf8.size() + 1 > nSize) {
        // Cut on a character boundary.
        size_t cut = nSize - 1;
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
        std::memcpy(lpFilename, utf8.data(), cut);
        lpFilename[cut] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, utf8.data(), utf8.size());
    lpFilename[utf8.size()] = '\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(utf8.size());
}
