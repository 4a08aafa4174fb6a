#pragma once

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

// The locales tests/text/CMakeLists.txt builds into the build tree (zuxa_use_test_locales).
#ifndef ZUXA_TEST_LOCALE_DIR
#error "link the test with zuxa_use_test_locales()"
#endif

namespace zuxa::test {

// "I" lowers to "I" and "i" uppers to "i": dotted and dotless i are two case pairs.
inline constexpr const char* TURKISH_LOCALE = "tr_TR.UTF-8";
// One byte per character: the C library's tolower maps 0xC3 to 0xE3.
inline constexpr const char* LATIN1_LOCALE = "de_DE.ISO-8859-1";

// Switches the C library's whole locale to a built one for one test, as the window toolkit does
// at start-up with the user's, and puts the previous one back at the end.
class ScopedBuiltLocale {
  public:
    explicit ScopedBuiltLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        // glibc reads LOCPATH on each setlocale; with it set, only that folder is searched.
        const char* old = std::getenv("LOCPATH");
        const std::optional<std::string> old_path =
            old ? std::optional<std::string>(old) : std::nullopt;
        setenv("LOCPATH", ZUXA_TEST_LOCALE_DIR, 1);
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
        if (old_path) {
            setenv("LOCPATH", old_path->c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
    }
    ~ScopedBuiltLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ScopedBuiltLocale(const ScopedBuiltLocale&) = delete;
    ScopedBuiltLocale& operator=(const ScopedBuiltLocale&) = delete;

    // False when the build did not make the locale (see tests/text/CMakeLists.txt).
    bool ok() const { return ok_; }

  private:
    std::string saved_;
    bool ok_ = false;
};

}  // namespace zuxa::test
