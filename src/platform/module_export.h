#pragma once

// Marks a shared module's entry point as exported, whatever the module's default visibility.
#if defined(_WIN32)
#define ZUXA_MODULE_EXPORT __declspec(dllexport)
#else
#define ZUXA_MODULE_EXPORT __attribute__((visibility("default")))
#endif
