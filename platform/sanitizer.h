// Which sanitizer this unit is compiled under, the same answer from gcc
// (__SANITIZE_THREAD__, __SANITIZE_ADDRESS__) and clang (__has_feature): code
// that must act otherwise under one asks these, never a compiler's own macro.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KOVALINK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOVALINK_THREAD_SANITIZER 1
#endif
#endif
#ifndef KOVALINK_THREAD_SANITIZER
#define KOVALINK_THREAD_SANITIZER 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KOVALINK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVALINK_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KOVALINK_ADDRESS_SANITIZER
#define KOVALINK_ADDRESS_SANITIZER 0
#endif
