#pragma once

#include <clocale>
#include <string>

namespace zuxa::test {

// The non-C locales number and time texts are tested under; scripts/install-deps --test generates them.
inline constexpr const char* NON_C_LOCALES[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};

// Switches the C library's whole locale for one test, as the window toolkit does at start-up
// with the user's, and puts the previous one back at the end.
class ScopedLocale {
  public:
    explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    // False when the locale is not installed on this machine.
    bool ok() const { return ok_; }

  private:
    std::string saved_;
    bool ok_ = false;
};

}  // namespace zuxa::test
