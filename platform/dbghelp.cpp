/*
 * Answers symbol, module and stack queries about the current process from ELF symbol tables that
 * are read once and cached. SymInitialize lists the loaded objects, maps their files and opens a
 * counted session; the symbol and module lookups need such a session and search the cache under
 * its lock. SymFromAddrW falls back to dladdr where the cache has no answer. StackWalk64 and
 * RtlCaptureStackBackTrace need no session: both take their frames from backtrace, and StackWalk64
 * keeps its position in a thread-local walk between calls.
 */
#include "platform/dbghelp.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/exceptions.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

struct Symbol {
    uintptr_t address;
    size_t size;
    const char* name;  // inside the object's mapped file
};

// One mapped program or library. It covers the addresses from start up to, but not including, end.
struct LoadedObject {
    uintptr_t bias = 0;  // dlpi_addr
    uintptr_t start = 0;
    uintptr_t end = 0;
    std::string path;
    bool fromSymtab = false;
    std::vector<Symbol> symbols;  // sorted by address
};

// The lock guards objects; options and sessions are atomic and read without it. Entries are only
// ever added, and each is held by pointer, so a LoadedObject keeps its address when the vector
// grows.
struct SymbolCache {
    std::mutex lock;
    std::vector<std::unique_ptr<LoadedObject>> objects;
    std::atomic<DWORD> options{SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS};
    std::atomic<int> sessions{0};  // SymInitialize calls not yet cleaned up
};

// Allocated on first use and never deleted, so lookups still work while static objects are being
// destroyed at exit.
SymbolCache& cache()
{
    static SymbolCache* c = new SymbolCache;
    return *c;
}

std::string executablePath()
{
    char buffer[4096];
    // readlink adds no NUL, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Reads the function symbols of an ELF file: .symtab when present, else .dynsym.
// The file stays mapped for the process, and names point into it.
void readSymbols(LoadedObject& object)
{
    int fd = ::open(object.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // A file shorter than an ELF header is refused before the header is read through the mapping.
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
        ::close(fd);
        return;
    }
    size_t length = static_cast<size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return;
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
    // Besides the magic and the 64-bit class, the whole section table must lie inside the file,
    // because the loops below index it directly.
    bool valid = std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == ELFCLASS64 &&
                 header->e_shoff != 0 && header->e_shentsize == sizeof(Elf64_Shdr) &&
                 header->e_shoff + static_cast<uint64_t>(header->e_shnum) * sizeof(Elf64_Shdr) <= length;
    if (!valid) {
        ::munmap(mapped, length);
        return;
    }
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
    const Elf64_Shdr* table = nullptr;
    // .symtab is tried first because it also holds local functions; a stripped file usually has
    // only .dynsym, with the symbols used for dynamic linking.
    for (int type : {SHT_SYMTAB, SHT_DYNSYM}) {
        for (unsigned i = 0; i < header->e_shnum && !table; ++i)
            if (sections[i].sh_type == static_cast<Elf64_Word>(type)) table = &sections[i];
        if (table) {
            object.fromSymtab = type == SHT_SYMTAB;
            break;
        }
    }
    if (!table || table->sh_link >= header->e_shnum || table->sh_offset + table->sh_size > length) {
        ::munmap(mapped, length);
        return;
    }
    // A symbol table's sh_link is the index of the section that holds its names.
    const Elf64_Shdr& strings = sections[table->sh_link];
    if (strings.sh_offset + strings.sh_size > length || strings.sh_size == 0) {
        ::munmap(mapped, length);
        return;
    }
    const char* names = reinterpret_cast<const char*>(bytes + strings.sh_offset);
    const auto* entries = reinterpret_cast<const Elf64_Sym*>(bytes + table->sh_offset);
    size_t count = table->sh_size / sizeof(Elf64_Sym);
    for (size_t i = 0; i < count; ++i) {
        const Elf64_Sym& s = entries[i];
        int type = ELF64_ST_TYPE(s.st_info);
        // Keeps only functions defined in this object. Imports have no section here, and their
        // address belongs to another object.
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s.st_shndx == SHN_UNDEF || s.st_value == 0) continue;
        if (s.st_name >= strings.sh_size || names[s.st_name] == '\0') continue;
        // st_value is relative to the load bias: with a bias of 0x7f0000000000 and a value of
        // 0x1130 the function runs at 0x7f0000001130.
        object.symbols.push_back(Symbol{object.bias + s.st_value, s.st_size, names + s.st_name});
    }
    // symbolAt does a binary search and depends on this order.
    std::sort(object.symbols.begin(), object.symbols.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    // With no symbols kept, no name points into the mapping and it can go. Otherwise it must stay.
    if (object.symbols.empty()) ::munmap(mapped, length);
}

// Callback of dl_iterate_phdr, run once for each loaded object. Returning 0 continues the
// iteration, also when an object is skipped.
int collectObject(dl_phdr_info* info, size_t, void* data)
{
    auto* found = static_cast<std::vector<std::unique_ptr<LoadedObject>>*>(data);
    auto object = std::make_unique<LoadedObject>();
    object->bias = info->dlpi_addr;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const auto& ph = info->dlpi_phdr[k];
        if (ph.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        // Segments are mapped in whole pages, so the start is rounded down to 4096 bytes: 0x401a30
        // becomes 0x401000. The end is left unrounded.
        low = std::min(low, start & ~static_cast<uintptr_t>(0xFFF));
        high = std::max(high, static_cast<uintptr_t>(start + ph.p_memsz));
    }
    // high is still 0 when there was no PT_LOAD segment, so there is no range to record.
    if (high == 0) return 0;
    object->start = low;
    object->end = high;
    // The main program is reported with an empty name, so its path comes from /proc/self/exe.
    object->path = (info->dlpi_name && info->dlpi_name[0]) ? info->dlpi_name : executablePath();
    found->push_back(std::move(object));
    return 0;
}

// Adds the objects loaded since the last call. Called with the cache locked.
void refreshObjects(SymbolCache& c)
{
    std::vector<std::unique_ptr<LoadedObject>> found;
    dl_iterate_phdr(collectObject, &found);
    for (auto& object : found) {
        // Start and path together identify an object, so a repeated SymInitialize does not read
        // the same file again.
        bool known = std::any_of(c.objects.begin(), c.objects.end(), [&](const std::unique_ptr<LoadedObject>& o) {
            return o->start == object->start && o->path == object->path;
        });
        if (known) continue;
        // A name without a slash, such as the vDSO's, is not a file that can be opened. The object
        // is still listed, so its address range is known.
        if (object->path.find('/') != std::string::npos) readSymbols(*object);
        c.objects.push_back(std::move(object));
    }
}

// The caller holds the cache lock, since the vector may grow in another thread.
const LoadedObject* objectAt(SymbolCache& c, uintptr_t address)
{
    for (auto& o : c.objects)
        if (address >= o->start && address < o->end) return o.get();
    return nullptr;
}

const Symbol* symbolAt(const LoadedObject& object, uintptr_t address)
{
    const auto& symbols = object.symbols;
    // Finds the first symbol that starts after the address; the one before it is the candidate.
    // With symbols at 0x1000 (size 0x20) and 0x1040, address 0x1010 belongs to the first, while
    // 0x1030 lies past its end at 0x1020 and gives null. If the first had size 0, it would reach
    // up to 0x1040.
    auto it = std::upper_bound(symbols.begin(), symbols.end(), address,
                               [](uintptr_t a, const Symbol& s) { return a < s.address; });
    if (it == symbols.begin()) return nullptr;
    --it;
    // Aliases share an address; any of them with a size that covers the address will do.
    uintptr_t limit = it->size ? it->address + it->size : (it + 1 != symbols.end() ? (it + 1)->address : object.end);
    if (address >= limit) return nullptr;
    return &*it;
}

std::wstring fileStem(const std::string& path)
{
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    auto dot = name.find('.');
    // Cuts at the first dot, so "libc.so.6" becomes "libc". A leading dot is kept, or the name
    // would be empty.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return bfp::utf8ToWide(name);
}

void copyWide(const std::wstring& text, WCHAR* out, size_t capacity)
{
    // Also keeps capacity - 1 from wrapping around. For other capacities the text is cut to leave
    // room for the NUL.
    if (capacity == 0) return;
    size_t n = std::min(text.size(), capacity - 1);
    std::wmemcpy(out, text.data(), n);
    out[n] = L'\0';
}

// Gate of the calls that need a session. SymInitialize cannot use it, because it is what opens the
// first one.
bool checkProcess(HANDLE hProcess)
{
    if (hProcess != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (cache().sessions.load() <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// The walk of StackWalk64: captured at its first step, read one frame a step.
struct Walk {
    // Only compared, never dereferenced: the caller's frame may be gone by the next walk.
    const STACKFRAME64* owner = nullptr;
    void* frames[256];
    int count = 0;
    int next = 0;
};
// One walk per thread, in storage that needs neither lock nor heap while walking. Starting with
// another STACKFRAME64 replaces the walk in progress.
thread_local Walk t_walk;
// Written to Reserved[0] once a walk has begun. A caller starts afresh by clearing the structure.
constexpr DWORD64 kWalkMarker = 0x6266705f77616c6bULL;

}  // namespace

DWORD SymGetOptions() { return cache().options.load(); }

// The options are shared by the whole process. SYMOPT_UNDNAME is the one bit that changes a result
// here, and it takes effect at the next SymFromAddrW.
DWORD SymSetOptions(DWORD SymOptions)
{
    cache().options = SymOptions;
    return SymOptions;
}

BOOL SymInitialize(HANDLE hProcess, LPCSTR, BOOL)
{
    if (hProcess != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // backtrace loads the unwinder on its first use: do it here, not in a crash.
    void* probe[2];
    ::backtrace(probe, 2);
    SymbolCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    refreshObjects(c);
    // Counted after the tables are loaded, so a thread that sees the first session also finds them
    // in place.
    ++c.sessions;
    return TRUE;
}

BOOL SymInitializeW(HANDLE hProcess, LPCWSTR, BOOL fInvadeProcess) { return SymInitialize(hProcess, nullptr, fInvadeProcess); }

BOOL SymCleanup(HANDLE hProcess)
{
    if (!checkProcess(hProcess)) return FALSE;
    // Counted, so one caller's cleanup does not end another thread's session.
    --cache().sessions;
    return TRUE;
}

BOOL SymFromAddrW(HANDLE hProcess, DWORD64 Address, PDWORD64 Displacement, PSYMBOL_INFOW Symbol)
{
    if (!checkProcess(hProcess)) return FALSE;
    // The structure must reach at least up to Name, and a capacity of 0 would leave no room even
    // for the NUL.
    if (!Symbol || Symbol->SizeOfStruct < offsetof(SYMBOL_INFOW, Name) || Symbol->MaxNameLen == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SymbolCache& c = cache();
    // The result is copied out under the lock, so dladdr and the demangler run without holding it.
    std::string mangled;
    uintptr_t start = 0, base = 0;
    size_t size = 0;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        const LoadedObject* object = objectAt(c, static_cast<uintptr_t>(Address));
        // The parameter Symbol hides the type of the same name, hence the leading colons.
        const ::Symbol* found = object ? symbolAt(*object, static_cast<uintptr_t>(Address)) : nullptr;
        if (found) {
            mangled = found->name;
            start = found->address;
            size = found->size;
            base = object->start;
        }
    }
    if (mangled.empty()) {
        // Objects without a readable file (the vDSO) still have their dynamic symbols.
        Dl_info info{};
        // dladdr gives no size, so Size stays 0 for a symbol found this way.
        if (::dladdr(reinterpret_cast<void*>(Address), &info) && info.dli_sname && info.dli_saddr) {
            mangled = info.dli_sname;
            start = reinterpret_cast<uintptr_t>(info.dli_saddr);
            base = reinterpret_cast<uintptr_t>(info.dli_fbase);
        }
    }
    if (mangled.empty()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    std::string shown = mangled;
    if (c.options.load() & SYMOPT_UNDNAME) {
        int status = 0;
        // Fails for names that are not mangled, such as those of C functions, which are then shown
        // as they are. The result comes from malloc, and free accepts null.
        char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        if (status == 0 && demangled) shown = demangled;
        std::free(demangled);
    }
    std::wstring name = bfp::utf8ToWide(shown);
    // The full length, even when the copy below is cut, so a caller can tell that MaxNameLen was
    // too small.
    Symbol->NameLen = static_cast<ULONG>(name.size());
    copyWide(name, Symbol->Name, Symbol->MaxNameLen);
    Symbol->Address = start;
    Symbol->Size = static_cast<ULONG>(size);
    Symbol->ModBase = base;
    Symbol->Tag = 5;  // a function
    if (Displacement) *Displacement = Address - start;
    return TRUE;
}

BOOL SymGetModuleInfoW64(HANDLE hProcess, DWORD64 qwAddr, PIMAGEHLP_MODULEW64 ModuleInfo)
{
    if (!checkProcess(hProcess)) return FALSE;
    if (!ModuleInfo || ModuleInfo->SizeOfStruct < sizeof(IMAGEHLP_MODULEW64)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SymbolCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    const LoadedObject* object = objectAt(c, static_cast<uintptr_t>(qwAddr));
    if (!object) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    DWORD size = ModuleInfo->SizeOfStruct;
    // Clears everything after SizeOfStruct, but only as much as this layout defines, even if the
    // caller announced a larger structure.
    std::memset(reinterpret_cast<char*>(ModuleInfo) + sizeof(DWORD), 0, sizeof(IMAGEHLP_MODULEW64) - sizeof(DWORD));
    ModuleInfo->SizeOfStruct = size;
    ModuleInfo->BaseOfImage = object->start;
    ModuleInfo->ImageSize = static_cast<DWORD>(object->end - object->start);
    ModuleInfo->NumSyms = static_cast<DWORD>(object->symbols.size());
    // Tells where the names came from: none found, the full .symtab, or only .dynsym.
    ModuleInfo->SymType = object->symbols.empty() ? SymNone : (object->fromSymtab ? SymSym : SymExport);
    // The capacities here and below are the array lengths in IMAGEHLP_MODULEW64.
    copyWide(fileStem(object->path), ModuleInfo->ModuleName, 32);
    std::wstring path = bfp::utf8ToWide(object->path);
    copyWide(path, ModuleInfo->ImageName, 256);
    copyWide(path, ModuleInfo->LoadedImageName, 256);
    return TRUE;
}

BOOL SymGetLineFromAddrW64(HANDLE hProcess, DWORD64, PDWORD, PIMAGEHLP_LINEW64 Line)
{
    if (!checkProcess(hProcess)) return FALSE;
    if (!Line) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reached only with valid arguments, so this error means that no line is known. Line is left
    // untouched.
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
}

PVOID SymFunctionTableAccess64(HANDLE hProcess, DWORD64 AddrBase)
{
    if (!checkProcess(hProcess)) return nullptr;
    SymbolCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    const LoadedObject* object = objectAt(c, static_cast<uintptr_t>(AddrBase));
    // Non-null says that the address lies in a known object. The pointer stays valid after the
    // lock is released because entries are never removed.
    return object ? const_cast<LoadedObject*>(object) : nullptr;
}

DWORD64 SymGetModuleBase64(HANDLE hProcess, DWORD64 qwAddr)
{
    if (!checkProcess(hProcess)) return 0;
    SymbolCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    const LoadedObject* object = objectAt(c, static_cast<uintptr_t>(qwAddr));
    // An unknown address gives 0 without setting the last error, unlike a missing session.
    return object ? object->start : 0;
}

BOOL StackWalk64(DWORD MachineType, HANDLE hProcess, HANDLE hThread, LPSTACKFRAME64 StackFrame, PVOID ContextRecord,
                 PREAD_PROCESS_MEMORY_ROUTINE64, PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64,
                 PTRANSLATE_ADDRESS_ROUTINE64)
{
    // backtrace can walk only the calling thread, so hThread must be its pseudo handle, null or
    // its own thread id.
    if (MachineType != IMAGE_FILE_MACHINE_AMD64 || hProcess != GetCurrentProcess() || !StackFrame ||
        !ContextRecord || (hThread != GetCurrentThread() && hThread != nullptr &&
                           reinterpret_cast<uintptr_t>(hThread) != GetCurrentThreadId())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Walk& walk = t_walk;
    // Both tests are needed: a new frame at a reused address has the owner but no marker, and a
    // copied frame has the marker but another owner.
    if (StackFrame->Reserved[0] != kWalkMarker || walk.owner != StackFrame) {
        const auto* context = static_cast<const CONTEXT*>(ContextRecord);
        void* captured[256];
        // This also captures the frames of StackWalk64 itself and of any handler above the fault;
        // the search below drops them.
        int n = ::backtrace(captured, 256);
        // The frames of this thread from the faulting instruction outwards.
        int from = -1;
        for (int i = 0; i < n; ++i) {
            if (reinterpret_cast<DWORD64>(captured[i]) == StackFrame->AddrPC.Offset ||
                reinterpret_cast<DWORD64>(captured[i]) == context->Rip) {
                from = i;
                break;
            }
        }
        walk.owner = StackFrame;
        walk.next = 0;
        // Neither address is in the capture, so the walk consists of that single instruction.
        if (from < 0) {
            walk.frames[0] = reinterpret_cast<void*>(StackFrame->AddrPC.Offset ? StackFrame->AddrPC.Offset
                                                                              : context->Rip);
            walk.count = 1;
        } else {
            // With 12 frames captured and the fault at index 4, 8 frames remain, from index 4 to
            // 11.
            walk.count = n - from;
            std::memcpy(walk.frames, captured + from, sizeof(void*) * static_cast<size_t>(walk.count));
        }
        StackFrame->Reserved[0] = kWalkMarker;
    }
    if (walk.next >= walk.count) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    int i = walk.next++;
    StackFrame->AddrPC.Offset = reinterpret_cast<DWORD64>(walk.frames[i]);
    StackFrame->AddrPC.Mode = AddrModeFlat;
    // The return address is simply the next frame's address; the outermost frame has none and gets
    // 0.
    StackFrame->AddrReturn.Offset = i + 1 < walk.count ? reinterpret_cast<DWORD64>(walk.frames[i + 1]) : 0;
    StackFrame->AddrReturn.Mode = AddrModeFlat;
    return TRUE;
}

// Must not be inlined, or __builtin_return_address(0) would give the return address of the
// function it was merged into.
__attribute__((noinline)) WORD RtlCaptureStackBackTrace(DWORD FramesToSkip, DWORD FramesToCapture, PVOID* BackTrace,
                                                        PDWORD BackTraceHash)
{
    if (!BackTrace) return 0;
    void* captured[256];
    int n = ::backtrace(captured, 256);
    // The frames from the caller's on (an interceptor may add frames above this one).
    void* caller = __builtin_return_address(0);
    int from = 0;
    while (from < n && captured[from] != caller) ++from;
    // The caller was not found, so only frame 0, this function's own, is left out.
    if (from == n) from = 1;
    WORD copied = 0;
    DWORD hash = 0;
    // With the caller at index 1 and FramesToSkip 2, copying starts at index 3. Skipping past the
    // end copies nothing and returns 0.
    for (DWORD i = static_cast<DWORD>(from) + FramesToSkip; i < static_cast<DWORD>(n) && copied < FramesToCapture; ++i) {
        BackTrace[copied++] = captured[i];
        // A sum of the low 32 bits of the copied addresses, wrapping on overflow, so equal
        // captures give equal hashes.
        hash += static_cast<DWORD>(reinterpret_cast<uintptr_t>(captured[i]));
    }
    if (BackTraceHash) *BackTraceHash = hash;
    return copied;
}
