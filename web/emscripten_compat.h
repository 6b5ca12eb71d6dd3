// What Emscripten 3.1's libraries lack, for the web build: included ahead of every file.
#pragma once

// Its C++ library brings the C library's clock() into every file through its threading
// support (<algorithm> includes <atomic>, which includes <time.h>), where a firmware file's
// own `clock` meets it. Nothing here calls clock(): the C library declares it under another
// name (and <ctime> passes over what the C library does not declare).
#define clock velmark_c_library_clock
#include <time.h>
#undef clock

// Its file system takes the classic record locks but not Linux's open-file-description
// ones, which the card image's journal takes: in the page's one process, with one thread,
// the two mean the same.
#include <fcntl.h>
#undef F_OFD_SETLK
#define F_OFD_SETLK F_SETLK
#undef F_OFD_GETLK
#define F_OFD_GETLK F_GETLK

// Its C++ library predates std::bit_cast; the compiler has the builtin that the standard's
// own definition uses.
#ifdef __cplusplus
#include <bit>
#include <type_traits>

#ifndef __cpp_lib_bit_cast
namespace std {
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
#endif
