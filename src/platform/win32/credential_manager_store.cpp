/*
 * Keeps secrets as generic credentials in the Windows Credential Manager. Reading, writing and
 * removing build the entry's name through target_name(), so an entry written for a service and key
 * is found again under the same pair. Failed system calls become a result whose message carries
 * the system's error text and number. A missing entry is an outcome of its own when reading, and a
 * success when removing.
 */
#include "platform/win32/credential_manager_store.h"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include "text/ascii.h"
#include "text/utf8.h"

namespace zuxa::platform {
namespace {

using Outcome = CredentialResult::Outcome;

// wchar_t is 16 bits wide on Windows, so the UTF-16 units carry over one for one, surrogate pairs
// included.
std::wstring wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

// On an English system code 5 gives "Access is denied. (error 5)"; when the system has no text for
// the code, just "error 5".
std::string error_text(DWORD code) {
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system stores a new buffer's address in `message`, hence the cast;
    // LocalFree releases it. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments
    // are passed.
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = "error " + std::to_string(code);
    if (message) {
        const std::string system_text =
            text::trim(text::utf16_to_utf8(reinterpret_cast<const char16_t*>(message)));
        if (!system_text.empty()) text = system_text + " (" + text + ")";
        LocalFree(message);
    }
    return text;
}

CredentialResult failure(const char* what, DWORD code) {
    CredentialResult result;
    result.outcome = Outcome::failed;
    result.message = std::string(what) + ": " + error_text(code);
    return result;
}

}  // namespace

// Key "alice" of service "mail" gives "alice@mail"; an empty key gives "mail", without the at
// sign.
std::u16string CredentialManagerStore::target_name(const std::string& service,
                                                   const std::string& key) {
    if (key.empty()) return text::utf8_to_utf16(service);
    return text::utf8_to_utf16(key + "@" + service);
}

CredentialResult CredentialManagerStore::read(const std::string& service, const std::string& key) {
    const std::wstring target = wide(target_name(service, key));
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        // Fetched at once, before another system call can replace it.
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) {
            CredentialResult result;
            result.outcome = Outcome::not_found;
            return result;
        }
        return failure("cannot read the Credential Manager", code);
    }
    CredentialResult result;
    result.outcome = Outcome::ok;
    // An entry with an empty blob is still a success, with an empty secret. The blob has no
    // terminator, so its size sets the length.
    if (credential->CredentialBlobSize > 0 && credential->CredentialBlob != nullptr) {
        result.secret.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                             credential->CredentialBlobSize);
        // The system's copy would otherwise stay in freed memory.
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    }
    CredFree(credential);
    return result;
}

CredentialResult CredentialManagerStore::write(const std::string& service, const std::string& key,
                                               const std::string& secret) {
    // The Credential Manager's own limit; said here, because not every implementation of it
    // refuses a larger blob.
    if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
        CredentialResult result;
        result.outcome = Outcome::failed;
        result.message = "the key is longer than the Credential Manager keeps (" +
                         std::to_string(CRED_MAX_CREDENTIAL_BLOB_SIZE) + " bytes)";
        return result;
    }
    // The structure takes non-const pointers, so both strings are named locals that live until
    // CredWriteW returns.
    std::wstring target = wide(target_name(service, key));
    std::wstring user = wide(text::utf8_to_utf16(key));
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    // No copy of the secret to wipe afterwards: the system only reads the blob.
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // An existing credential with the same target name and type is replaced.
    if (!CredWriteW(&credential, 0)) {
        return failure("cannot write to the Credential Manager", GetLastError());
    }
    CredentialResult result;
    result.outcome = Outcome::ok;
    return result;
}

CredentialResult CredentialManagerStore::remove(const std::string& service,
                                                const std::string& key) {
    const std::wstring target = wide(target_name(service, key));
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = GetLastError();
        // An entry that is already gone counts as removed, so removing twice succeeds both times.
        if (code != ERROR_NOT_FOUND) {
            return failure("cannot remove from the Credential Manager", code);
        }
    }
    CredentialResult result;
    result.outcome = Outcome::ok;
    return result;
}

}  // namespace zuxa::platform
