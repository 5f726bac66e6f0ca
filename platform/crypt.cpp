/*
 * Encrypts and decrypts data blobs with AES-256-GCM under a per-user or per-machine key kept in a
 * file. Protecting picks the scope from the flags, loads or creates that scope's key, and writes a
 * header naming scope, key and nonce before the ciphertext and tag. Unprotecting takes the scope
 * from the header, loads the existing key, compares its id and releases the data only after the
 * tag is verified. Folder overrides are shared state behind one mutex; keys are read from disk on
 * each call and wiped afterwards.
 */
#include "platform/crypt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/control.h"
#include "platform/crypt_control.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// Blob: magic "BFDP", version, scope, two reserved bytes, key id (8), nonce (12),
// ciphertext (as long as the plain data), tag (16). The header and the optional
// entropy are authenticated with the data.
constexpr size_t kKeySize = 32;
constexpr size_t kKeyIdSize = 8;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// 4 + 1 + 1 + 2 + 8 + 12 = 28 bytes; with the 16-byte tag a blob is 44 bytes longer than its data.
constexpr size_t kHeaderSize = 4 + 1 + 1 + 2 + kKeyIdSize + kNonceSize;
constexpr size_t kOverhead = kHeaderSize + kTagSize;
constexpr uint8_t kVersion = 1;
// Scope values are stored in blobs and select the key file when reading, so changing them makes
// existing blobs unreadable.
constexpr uint8_t kScopeUser = 1;
constexpr uint8_t kScopeMachine = 2;
const unsigned char kBlobMagic[4] = {'B', 'F', 'D', 'P'};
// Key file: this magic, then the key.
const unsigned char kKeyFileMagic[8] = {'B', 'F', 'P', 'D', 'P', 'K', '1', '\n'};
const char kUserKeyFile[] = "dpapi-user.key";
const char kMachineKeyFile[] = "dpapi-machine.key";
const char kDefaultMachineFolder[] = "/var/lib/bfplatform";

// The flags are separate from the strings so that an override set to an empty path still counts as
// one. It then yields no folder instead of falling back to the default.
struct Settings {
    std::mutex lock;
    bool userOverridden = false;
    std::string userFolder;
    bool machineOverridden = false;
    std::string machineFolder;
};

Settings& settings()
{
    // Created on first use, so the registration during static initialization can rely on it, and
    // never destroyed, so late calls at exit still find it.
    static Settings* s = new Settings;
    return *s;
}

void resetSettings()
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.userOverridden = s.machineOverridden = false;
    s.userFolder.clear();
    s.machineFolder.clear();
}

// The comma expression exists for its side effect: it registers the reset during static
// initialization.
const bool g_resetRegistered = (bfsim::registerReset(resetSettings), true);

std::string trimSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folder of a scope's key; empty when it cannot be named (no home folder).
std::string keyFolder(uint8_t scope)
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    if (scope == kScopeMachine) return s.machineOverridden ? s.machineFolder : kDefaultMachineFolder;
    if (s.userOverridden) return s.userFolder;
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute path is accepted. A relative or empty XDG_DATA_HOME is ignored and HOME is
    // tried next.
    if (data && *data == '/') return trimSlashes(data) + "/bfplatform";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return trimSlashes(home) + "/.local/share/bfplatform";
    return std::string();
}

// Wipes the key on every return path of the function that owns it. Copying is disabled so that no
// duplicate can arise by accident.
struct Key {
    unsigned char bytes[kKeySize];
    Key() { std::memset(bytes, 0, sizeof bytes); }
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

// Creates each level in turn. For "/a/b" the search starts after the leading slash, so the loop
// makes "/a", then "/a/b" when no further slash is found.
DWORD makeFolders(const std::string& folder)
{
    std::string path;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        path = folder.substr(0, pos);
        if (path.empty()) continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return bfp::win32ErrorFromErrno(errno);
    }
    struct stat st;
    // EEXIST was accepted above, and mkdir also gives it for a plain file, so the final path must
    // be proved to be a folder.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_SUCCESS;
}

// Succeeds only with exactly n bytes. Short reads continue, an interrupted call is retried, and an
// early end of file is a failure.
bool readFully(int fd, unsigned char* out, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, out + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool writeFully(int fd, const unsigned char* data, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// ERROR_FILE_NOT_FOUND when there is no key file yet.
DWORD loadKey(const std::string& file, Key& key)
{
    // O_NOFOLLOW refuses a symbolic link as the key file itself, and O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : bfp::win32ErrorFromErrno(errno);
    struct stat st;
    unsigned char content[sizeof kKeyFileMagic + kKeySize];
    // The file must be a regular one of exactly 8 + 32 = 40 bytes. Testing this first avoids
    // reading from a pipe or device, or accepting a truncated key.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(sizeof content) &&
              readFully(fd, content, sizeof content) &&
              std::memcmp(content, kKeyFileMagic, sizeof kKeyFileMagic) == 0;
    ::close(fd);
    if (ok) std::memcpy(key.bytes, content + sizeof kKeyFileMagic, kKeySize);
    // The buffer held the raw key, so it is wiped on failure as well.
    OPENSSL_cleanse(content, sizeof content);
    return ok ? ERROR_SUCCESS : static_cast<DWORD>(NTE_BAD_KEY_STATE);
}

// Loads the key, creating it first when there is none. The new key is written
// to a private temporary file and linked into place, which fails when another
// process or thread got there first: then its key is the key.
DWORD loadOrCreateKey(const std::string& folder, const char* name, Key& key)
{
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    std::string file = folder + "/" + name;
    DWORD error = loadKey(file, key);
    // Only a missing file leads to creation. A damaged or unreadable one is reported, since a
    // replacement key could not open the existing blobs.
    if (error != ERROR_FILE_NOT_FOUND) return error;

    error = makeFolders(folder);
    if (error != ERROR_SUCCESS) return error;
    // The temporary file lives in the key's own folder because a hard link cannot cross file
    // systems.
    std::string tmp = folder + "/.key-XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> tmpName(tmp.begin(), tmp.end());
    tmpName.push_back('\0');
    int fd = ::mkstemp(tmpName.data());
    if (fd < 0) return bfp::win32ErrorFromErrno(errno);
    unsigned char content[sizeof kKeyFileMagic + kKeySize];
    std::memcpy(content, kKeyFileMagic, sizeof kKeyFileMagic);
    // The content is synced before the link below gives it its final name, so other callers find a
    // complete key under that name.
    bool written = ::fchmod(fd, 0600) == 0 && RAND_bytes(content + sizeof kKeyFileMagic, kKeySize) == 1 &&
                   writeFully(fd, content, sizeof content) && ::fsync(fd) == 0;
    OPENSSL_cleanse(content, sizeof content);
    ::close(fd);
    int linkError = 0;
    // link fails with EEXIST where rename would replace the other creator's key. errno is saved at
    // once because the unlink that follows may change it.
    if (written && ::link(tmpName.data(), file.c_str()) != 0) linkError = errno;
    ::unlink(tmpName.data());
    if (!written) return ERROR_GEN_FAILURE;
    if (linkError != 0 && linkError != EEXIST) return bfp::win32ErrorFromErrno(linkError);
    // Read back from the file instead of using the generated bytes, so the loser of a race ends up
    // with the winner's key.
    return loadKey(file, key);
}

// The id is the first 8 bytes of SHA-256 over the label and the key. It is stored in clear and
// lets unprotecting notice a different key before decrypting. Changing the label or the length
// would make existing blobs fail that comparison.
void keyId(const Key& key, unsigned char out[kKeyIdSize])
{
    static const char kLabel[] = "bfplatform data protection key id";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, kLabel, sizeof kLabel - 1);
    EVP_DigestUpdate(ctx, key.bytes, kKeySize);
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    std::memcpy(out, digest, kKeyIdSize);
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Feeds data in pieces that fit the int lengths of EVP.
bool update(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t n)
{
    // A DWORD length can exceed the int that EVP takes. With pieces of 1 GiB, 2.5 GiB goes through
    // in three calls; a length of 0 makes none.
    const size_t piece = 1u << 30;
    for (size_t done = 0; done < n;) {
        size_t len = n - done < piece ? n - done : piece;
        int outLen = 0;
        // With a null output, GCM takes the input as additional authenticated data and produces no
        // ciphertext.
        if (EVP_CipherUpdate(ctx, out ? out + done : nullptr, &outLen, in + done, static_cast<int>(len)) != 1)
            return false;
        done += len;
    }
    return true;
}

// Both directions must feed the same bytes in the same order, header first, or the tag will not
// match. Absent and zero-length entropy are equivalent.
bool addAad(EVP_CIPHER_CTX* ctx, const unsigned char* header, const DATA_BLOB* entropy)
{
    if (!update(ctx, nullptr, header, kHeaderSize)) return false;
    if (entropy && entropy->cbData && entropy->pbData) return update(ctx, nullptr, entropy->pbData, entropy->cbData);
    return true;
}

BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

}  // namespace

extern "C" void bfsim_crypt_set_user_key_folder(const char* utf8)
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    // A null path removes the override, which is different from setting an empty one.
    s.userOverridden = utf8 != nullptr;
    s.userFolder = utf8 ? trimSlashes(utf8) : std::string();
}

extern "C" void bfsim_crypt_set_machine_key_folder(const char* utf8)
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.machineOverridden = utf8 != nullptr;
    s.machineFolder = utf8 ? trimSlashes(utf8) : std::string();
}

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR, DATA_BLOB* pOptionalEntropy, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                      DWORD dwFlags, DATA_BLOB* pDataOut)
{
    if (!pDataIn || !pDataOut || (pDataIn->cbData && !pDataIn->pbData)) return fail(ERROR_INVALID_PARAMETER);
    // Keeps the total within a DWORD: the largest input is 4294967295 - 44 = 4294967251 bytes.
    if (pDataIn->cbData > 0xFFFFFFFFu - kOverhead) return fail(ERROR_INVALID_PARAMETER);
    const uint8_t scope = (dwFlags & CRYPTPROTECT_LOCAL_MACHINE) ? kScopeMachine : kScopeUser;
    Key key;
    DWORD error = loadOrCreateKey(keyFolder(scope), scope == kScopeMachine ? kMachineKeyFile : kUserKeyFile, key);
    if (error != ERROR_SUCCESS) return fail(error);

    const size_t total = kOverhead + pDataIn->cbData;
    auto* out = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, total));
    if (!out) return fail(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(out, kBlobMagic, sizeof kBlobMagic);
    out[4] = kVersion;
    out[5] = scope;
    out[6] = out[7] = 0;
    keyId(key, out + 8);
    // For 100 bytes of data the nonce is at offset 16, the ciphertext at 28 and the tag at 128,
    // for a total of 144.
    unsigned char* nonce = out + 8 + kKeyIdSize;
    unsigned char* cipher = out + kHeaderSize;
    unsigned char* tag = cipher + pDataIn->cbData;

    CipherContext c;
    int finalLen = 0;
    // The order matters: the nonce is part of the authenticated header, so it must be filled
    // before addAad reads it. It is drawn anew for each blob because GCM must not reuse one under
    // the same key. The tag can be fetched only after the final step, which adds no bytes in this
    // mode.
    bool ok = c.ctx && RAND_bytes(nonce, kNonceSize) == 1 &&
              EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
              addAad(c.ctx, out, pOptionalEntropy) && update(c.ctx, cipher, pDataIn->pbData, pDataIn->cbData) &&
              EVP_EncryptFinal_ex(c.ctx, tag, &finalLen) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    if (!ok) {
        LocalFree(out);
        return fail(ERROR_GEN_FAILURE);
    }
    // The output is set only on success, and the caller then owns the buffer and releases it with
    // LocalFree.
    pDataOut->cbData = static_cast<DWORD>(total);
    pDataOut->pbData = out;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, PVOID,
                        CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* pDataOut)
{
    if (!pDataIn || !pDataOut || (pDataIn->cbData && !pDataIn->pbData)) return fail(ERROR_INVALID_PARAMETER);
    const unsigned char* in = pDataIn->pbData;
    // The length test comes first, so the header bytes are read only when present and the later
    // subtraction of kOverhead cannot wrap.
    if (pDataIn->cbData < kOverhead || std::memcmp(in, kBlobMagic, sizeof kBlobMagic) != 0 || in[4] != kVersion ||
        (in[5] != kScopeUser && in[5] != kScopeMachine) || in[6] != 0 || in[7] != 0)
        return fail(ERROR_INVALID_DATA);
    // The scope comes from the blob and not from the caller's flags, which are ignored here.
    const uint8_t scope = in[5];
    Key key;
    // Uses loadKey and not loadOrCreateKey: a freshly made key could not open an existing blob.
    DWORD error = loadKey(keyFolder(scope) + "/" + (scope == kScopeMachine ? kMachineKeyFile : kUserKeyFile), key);
    if (error == ERROR_FILE_NOT_FOUND || keyFolder(scope).empty()) return fail(static_cast<DWORD>(NTE_BAD_KEY_STATE));
    if (error != ERROR_SUCCESS) return fail(error);
    unsigned char id[kKeyIdSize];
    keyId(key, id);
    if (std::memcmp(id, in + 8, kKeyIdSize) != 0) return fail(static_cast<DWORD>(NTE_BAD_KEY_STATE));

    const size_t plainSize = pDataIn->cbData - kOverhead;
    const unsigned char* nonce = in + 8 + kKeyIdSize;
    const unsigned char* cipher = in + kHeaderSize;
    unsigned char tag[kTagSize];
    // Copied because the EVP control call takes a non-const pointer, while the input is treated as
    // read-only.
    std::memcpy(tag, cipher + plainSize, kTagSize);
    // Decrypted into a private buffer first: nothing reaches the caller unless the tag holds.
    std::vector<unsigned char> plain(plainSize ? plainSize : 1);
    CipherContext c;
    int finalLen = 0;
    // The expected tag must be set before the final step, which does the verification. A changed
    // header, ciphertext or tag, or different entropy, makes that step fail and ends as
    // ERROR_INVALID_DATA.
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
              addAad(c.ctx, in, pOptionalEntropy) && update(c.ctx, plain.data(), cipher, plainSize) &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, plain.data() + plainSize, &finalLen) == 1;
    if (!ok) {
        // At this point the buffer may hold decrypted but unverified data, so it is wiped before
        // being released.
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(ERROR_INVALID_DATA);
    }
    auto* out = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, plainSize));
    if (!out) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    std::memcpy(out, plain.data(), plainSize);
    OPENSSL_cleanse(plain.data(), plain.size());
    // Protecting does not store the description, so the caller gets an empty one: a single zeroed
    // character in its own allocation.
    if (ppszDataDescr) *ppszDataDescr = static_cast<LPWSTR>(LocalAlloc(LPTR, sizeof(WCHAR)));
    pDataOut->cbData = static_cast<DWORD>(plainSize);
    pDataOut->pbData = out;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
