#pragma once

#include <exception>

#include "shell/file_logger.h"

namespace zuxa {

// Runs `body` and returns its result; any failure is logged under `context` and gives `neutral`,
// so that no store operation but construction throws.
template <typename Result, typename Body>
Result guarded(const char* context, Result neutral, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        log_exception(e, context);
    } catch (...) {
        log_exception(std::current_exception(), context);
    }
    return neutral;
}

// The same for an operation without a result.
template <typename Body>
void guarded_void(const char* context, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        log_exception(e, context);
    } catch (...) {
        log_exception(std::current_exception(), context);
    }
}

}  // namespace zuxa
