/*
 * Keeps secrets in a map and sends reads, writes and deletes through one shared step that counts
 * the call, waits out the set delay and returns the set failure before the map is touched.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "shell/keychain.h"

namespace zuxa::test {

// A keychain in memory that can be made unreachable or slow, and counts its calls.
class FakeKeychain : public Keychain {
  public:
    // Direct access takes no lock, so set this, `failure` and `delay` while no other thread is in
    // a call.
    std::map<std::string, std::string> entries;
    std::string failure;  // non-empty: every call fails with it
    std::chrono::milliseconds delay{0};
    std::atomic<int> calls{0};

    KeychainResult read_key(const std::string& entry) override {
        std::lock_guard lock(mutex_);
        if (auto r = _common()) return *r;
        auto it = entries.find(entry);
        if (it == entries.end()) return {KeychainResult::Outcome::not_found, {}, {}};
        return {KeychainResult::Outcome::ok, it->second, {}};
    }
    KeychainResult write_key(const std::string& entry, const std::string& secret) override {
        std::lock_guard lock(mutex_);
        if (auto r = _common()) return *r;
        entries[entry] = secret;
        return {KeychainResult::Outcome::ok, {}, {}};
    }
    // Deleting an absent entry is ok too, while reading one gives not_found.
    KeychainResult delete_key(const std::string& entry) override {
        std::lock_guard lock(mutex_);
        if (auto r = _common()) return *r;
        entries.erase(entry);
        return {KeychainResult::Outcome::ok, {}, {}};
    }

  private:
    std::mutex mutex_;
    // Runs under the caller's lock, so a delay also queues other calls: two at 50 ms take 100 ms
    // together.
    std::optional<KeychainResult> _common() {
        ++calls;
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (!failure.empty()) return KeychainResult{KeychainResult::Outcome::failed, {}, failure};
        return std::nullopt;
    }
};

}  // namespace zuxa::test
