// The keys in the Credential Manager under Wine, checked through the Credential API itself as
// well as read back through the store.
#include "platform/win32/credential_manager_store.h"

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <optional>
#include <string>
#include <vector>

#include "app/os_keychain.h"
#include "win32_test_support.h"

namespace zuxa::platform {
namespace {

using Outcome = CredentialResult::Outcome;

// Writes keys through CredentialManagerStore and checks them two ways: by the store's own read,
// and by stored(), which calls CredReadW directly and so catches a mistake that write and read
// would share. The expected target name is the key, "@" and the service, as in
// speech/key@zuxa-test. Entries outlive the process, so the fixture removes the ones its tests
// share after each test. The last test takes the same path one level up, through OsKeychain, whose
// entries belong to the service zuxa.
constexpr const char* SERVICE = "zuxa-test";

// The credential as another program sees it, or nothing.
struct Stored {
    std::wstring target;
    std::wstring user;
    std::string blob;
    DWORD persist = 0;
};

// Any failure of CredReadW gives nullopt, not only an absent entry. The system hands out one block
// that the caller has to release, so everything is copied into Stored before CredFree.
std::optional<Stored> stored(const std::wstring& target) {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
    Stored out;
    out.target = credential->TargetName ? credential->TargetName : L"";
    out.user = credential->UserName ? credential->UserName : L"";
    // The blob has no terminator; its length in bytes comes from CredentialBlobSize alone.
    out.blob.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                    credential->CredentialBlobSize);
    out.persist = credential->Persist;
    CredFree(credential);
    return out;
}

class Win32CredentialStoreTest : public ::testing::Test {
  protected:
    // Runs after failed tests too. The results are ignored, since a test writes only some of these
    // entries and removing an absent one is no failure. A test that uses another service has to
    // remove its entry itself, as the non-ASCII one does.
    void TearDown() override {
        for (const char* key : {"speech/key", "ai/key", ""}) {
            store.remove(SERVICE, key);
            store.remove("other-service", key);
        }
    }
    CredentialManagerStore store;
};

TEST_F(Win32CredentialStoreTest, StoredKeysReadBackUnderQtKeychainsTargetNames) {
    const std::vector<std::string> secrets = {
        "0123456789abcdef0123456789abcdef",
        "sk-proj-\xc3\xbc\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x94\x91",  // beyond the BMP too
        std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE, 'k'),  // the longest the system keeps
        "with spaces and \"quotes\"\tand a tab",
    };
    // Each round overwrites the same entry. The fourth secret, a few dozen bytes, follows one of
    // the maximum size, so a leftover tail of the older value would break the comparison of the
    // blob.
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret.substr(0, 40));
        ASSERT_TRUE(store.write(SERVICE, "speech/key", secret).ok());
        const auto raw = stored(L"speech/key@zuxa-test");
        ASSERT_TRUE(raw.has_value()) << "not under the target name QtKeychain reads";
        EXPECT_EQ(raw->blob, secret);  // the UTF-8 bytes, as QtKeychain keeps text
        EXPECT_EQ(raw->user, L"speech/key");
        EXPECT_EQ(raw->persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
        const auto read = store.read(SERVICE, "speech/key");
        ASSERT_EQ(read.outcome, Outcome::ok) << read.message;
        EXPECT_EQ(read.secret, secret);
    }
}

TEST_F(Win32CredentialStoreTest, OverwriteReplacesAndDeleteRemoves) {
    ASSERT_TRUE(store.write(SERVICE, "ai/key", "first").ok());
    ASSERT_TRUE(store.write(SERVICE, "ai/key", "second").ok());
    EXPECT_EQ(store.read(SERVICE, "ai/key").secret, "second");

    ASSERT_TRUE(store.remove(SERVICE, "ai/key").ok());
    // Asked of the system directly, because a store that merely reported not_found would pass the
    // read below.
    EXPECT_FALSE(stored(L"ai/key@zuxa-test").has_value());
    const auto gone = store.read(SERVICE, "ai/key");
    EXPECT_EQ(gone.outcome, Outcome::not_found);
    EXPECT_EQ(gone.secret, "");
    // Removing what is not there is no failure.
    EXPECT_EQ(store.remove(SERVICE, "ai/key").outcome, Outcome::ok);
}

TEST_F(Win32CredentialStoreTest, AMissingKeyIsNotFoundNotAFailure) {
    const auto missing = store.read(SERVICE, "speech/key");
    EXPECT_EQ(missing.outcome, Outcome::not_found) << missing.message;
    EXPECT_EQ(missing.secret, "");
}

TEST_F(Win32CredentialStoreTest, KeysAndServicesAreKeptApart) {
    ASSERT_TRUE(store.write(SERVICE, "speech/key", "speech of zuxa").ok());
    ASSERT_TRUE(store.write(SERVICE, "ai/key", "ai of zuxa").ok());
    ASSERT_TRUE(store.write("other-service", "speech/key", "speech of the other").ok());
    EXPECT_EQ(store.read(SERVICE, "speech/key").secret, "speech of zuxa");
    EXPECT_EQ(store.read(SERVICE, "ai/key").secret, "ai of zuxa");
    EXPECT_EQ(store.read("other-service", "speech/key").secret, "speech of the other");
    EXPECT_EQ(store.read("other-service", "ai/key").outcome, Outcome::not_found);

    // The key has the same name under both services, so removal must match the whole target name
    // and not just the key.
    ASSERT_TRUE(store.remove("other-service", "speech/key").ok());
    EXPECT_EQ(store.read(SERVICE, "speech/key").secret, "speech of zuxa");
}

TEST_F(Win32CredentialStoreTest, NonAsciiNamesAreWideNotMangled) {
    ASSERT_TRUE(store.write("d\xc3\xa9mo-\xe6\x97\xa5", "speech/key", "s").ok());
    // The store was given UTF-8: the bytes C3 A9 and E6 97 A5. The entry is looked up under the
    // UTF-16 units 00E9 and 65E5, which match only if the name was converted as UTF-8 and not by
    // the ANSI code page.
    EXPECT_TRUE(stored(L"speech/key@d\u00e9mo-\u65e5").has_value());
    EXPECT_EQ(store.read("d\xc3\xa9mo-\xe6\x97\xa5", "speech/key").secret, "s");
    ASSERT_TRUE(store.remove("d\xc3\xa9mo-\xe6\x97\xa5", "speech/key").ok());
}

TEST_F(Win32CredentialStoreTest, WhatTheSystemRefusesFailsWithAReasonAndNoSecret) {
    // The key alone is ten characters over the limit, before "@" and the service are added.
    const std::string long_key(CRED_MAX_GENERIC_TARGET_NAME_LENGTH + 10, 'x');
    const std::string secret = "never-in-a-message";
    struct Case {
        const char* what;
        CredentialResult result;
    };
    // Both writes happen while this list is being built; the loop below only inspects their
    // results.
    const std::vector<Case> cases = {
        {"write, over-long target name", store.write(SERVICE, long_key, secret)},
        {"write, over-long secret",
         store.write(SERVICE, "speech/key", std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 's'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result.outcome, Outcome::failed);
        EXPECT_FALSE(c.result.message.empty());
        EXPECT_EQ(c.result.message.find(secret), std::string::npos);
        // The over-long secret consists of the letter s, so eight in a row reveal a message that
        // quotes even a part of it.
        EXPECT_EQ(c.result.message.find("ssssssss"), std::string::npos);
    }
    // The over-long name may be refused on reading as well, so any outcome but ok will do. The
    // other name is valid, and not_found there shows that the refused write left no entry behind.
    EXPECT_NE(store.read(SERVICE, long_key).outcome, Outcome::ok);
    EXPECT_EQ(store.read(SERVICE, "speech/key").outcome, Outcome::not_found);
}

// The app's keychain on Windows: the program's own entries, under the names QtKeychain gives
// them, with the interface's outcomes.
TEST(Win32OsKeychainTest, EntriesGoToTheCredentialManagerUnderTheProgramsNames) {
    OsKeychain keychain(std::chrono::milliseconds(1));
    const std::string secret = "\xc3\xa9t\xc3\xa9-key";
    ASSERT_TRUE(keychain.write_key(SPEECH_KEY_ENTRY, secret).ok());
    ASSERT_TRUE(keychain.write_key(AI_KEY_ENTRY, "ai").ok());
    // Asserted, not just expected, because the next line dereferences the optional.
    ASSERT_TRUE(stored(L"speech/key@zuxa").has_value());
    EXPECT_EQ(stored(L"speech/key@zuxa")->blob, secret);
    const KeychainResult read = keychain.read_key(SPEECH_KEY_ENTRY);
    EXPECT_EQ(read.outcome, KeychainResult::Outcome::ok) << read.message;
    EXPECT_EQ(read.secret, secret);

    ASSERT_TRUE(keychain.delete_key(SPEECH_KEY_ENTRY).ok());
    EXPECT_EQ(keychain.read_key(SPEECH_KEY_ENTRY).outcome, KeychainResult::Outcome::not_found);
    EXPECT_EQ(keychain.read_key(AI_KEY_ENTRY).secret, "ai");
    EXPECT_TRUE(keychain.delete_key(SPEECH_KEY_ENTRY).ok());
    // No fixture stands behind this test, so it deletes both of its entries itself.
    ASSERT_TRUE(keychain.delete_key(AI_KEY_ENTRY).ok());

    // 40000 characters exceed the 32767 that a generic target name can have, so the refusal comes
    // from the length and not from the secret.
    const KeychainResult refused = keychain.write_key(std::string(40000, 'x'), "s");
    EXPECT_EQ(refused.outcome, KeychainResult::Outcome::failed);
    EXPECT_FALSE(refused.message.empty());
}

}  // namespace
}  // namespace zuxa::platform
