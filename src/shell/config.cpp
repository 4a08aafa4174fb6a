/*
 * Keeps both keys in process memory behind one mutex. Setters move the new value in, and getters
 * return a copy made under the lock, so a later set does not touch a string already handed out.
 */
#include "shell/config.h"

#include <mutex>

namespace zuxa::config {
namespace {
std::mutex g_mutex;
std::string g_speech_key;
std::string g_ai_key;
}  // namespace

void set_speech_key(std::string key) {
    std::lock_guard lock(g_mutex);
    g_speech_key = std::move(key);
}

std::string get_speech_key() {
    std::lock_guard lock(g_mutex);
    return g_speech_key;
}

void set_ai_key(std::string key) {
    std::lock_guard lock(g_mutex);
    g_ai_key = std::move(key);
}

std::string get_ai_key() {
    std::lock_guard lock(g_mutex);
    return g_ai_key;
}

}  // namespace zuxa::config
