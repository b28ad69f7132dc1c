// host_services.h - the binding between pexhost and its plug-ins.
//
// One header, two sides. The services are listed once, in PEX_SERVICES
// below; everything else is made from that list: the slot numbers, the
// function types, a plug-in's typed calls and the host's table filling
// (pexhost/binding/service_table.h). A plug-in (the default side) also gets
// its two tables. The stream and string functions keep their standard names
// inside namespace pex, and no libc header is included here, so a stray
// ::fopen in a plug-in does not even compile. The host defines PEX_HOST_SIDE
// before including it.
//
// Index of the services (slot: call):
//     1  host_divide(a, b)            signed 32-bit division
//     9  fopen(path, mode)           16  fclose(f)
//    25  fread(buf, size, n, f)      26  fwrite(buf, size, n, f)
//    36  rewind(f)
//    89  strcpy(dst, src)            91  strcat(dst, src)
//   105  strlen(s)
//    27  host_print(text)           188  host_gotoxy(column, row)
//   189  host_set_color(attribute)  127  host_pause(count)
//   160  host_show_screen(name, arg)
//   131  host_run_function(number, text)
//   179  host_key_byte()            180  host_key_word()
//   255  host_exit()
// Data table: entry 14 system_path, entry 17 mode_flag.
//
// Adaptations to this platform (the original host was 16-bit DOS):
//   - Data-table entries are pointer-wide (intptr_t), because entry 14 holds
//     a pointer; mode_flag is read as a 32-bit value.
//   - host_exit has slot 255, which no other service uses. It ends the
//     plug-in at once from any depth: the host unwinds to its call of the
//     plug-in's entry, which then returns 0.
//   - system_path ends in '/', this platform's separator.
//   - A plug-in is a shared object NAME.pex exporting pex_functions,
//     pex_data and pex_main; PEX_PLUGIN_TABLES defines the tables in one
//     source file of the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

// The services: X(slot, name, result, parameters, arguments, reading), one
// row each. `reading` is how a plug-in takes the host's answer: as it is,
// or cut to the width the original host gave.
#define PEX_SERVICES(X)                                                                                             \
  X(1, host_divide, int32_t, (int32_t dividend, int32_t divisor), (dividend, divisor), PEX_AS_IS)                   \
  X(9, fopen, FILE*, (const char* path, const char* mode), (path, mode), PEX_AS_IS)                                 \
  X(16, fclose, int, (FILE * f), (f), PEX_AS_IS)                                                                    \
  X(25, fread, size_t, (void* buf, size_t size, size_t n, FILE* f), (buf, size, n, f), PEX_AS_IS)                   \
  X(26, fwrite, size_t, (const void* buf, size_t size, size_t n, FILE* f), (buf, size, n, f), PEX_AS_IS)            \
  X(27, host_print, void, (const char* text), (text), PEX_AS_IS)                                                    \
  X(36, rewind, void, (FILE * f), (f), PEX_AS_IS)                                                                   \
  X(89, strcpy, char*, (char* dst, const char* src), (dst, src), PEX_AS_IS)                                         \
  X(91, strcat, char*, (char* dst, const char* src), (dst, src), PEX_AS_IS)                                         \
  X(105, strlen, size_t, (const char* s), (s), PEX_AS_IS)                                                           \
  X(127, host_pause, void, (int32_t count), (count), PEX_AS_IS)                                                     \
  X(131, host_run_function, int, (int number, const char* text), (number, text), PEX_AS_IS)                         \
  X(160, host_show_screen, int, (const char* name, const char* arg), (name, arg), PEX_AS_IS)                        \
  X(179, host_key_byte, int, (), (), PEX_AS_INT8)                            /* an 8-bit key code, sign-extended */ \
  X(180, host_key_word, int, (), (), PEX_AS_UINT16)                          /* a 16-bit key code */                \
  X(188, host_gotoxy, void, (int column, int row), (column, row), PEX_AS_IS) /* 1-based */                          \
  X(189, host_set_color, void, (int attribute), (attribute), PEX_AS_IS)      /* 8-bit PC attribute */               \
  X(255, host_exit, void, (), (), PEX_NO_RETURN)

namespace pex {

constexpr int kFunctionSlots = 256;
constexpr int kDataEntries = 36;

// Streams are opaque to plug-ins; the host hands out its own.
struct FILE;

// slot::NAME is the service's slot, numbered as the original host numbers it.
namespace slot {
#define PEX_SLOT(number, name, ...) constexpr int name = number;
PEX_SERVICES(PEX_SLOT)
#undef PEX_SLOT
}  // namespace slot

// fn::NAME is the service's function type.
namespace fn {
#define PEX_FN(number, name, result, params, ...) using name = result(*) params;
PEX_SERVICES(PEX_FN)
#undef PEX_FN
}  // namespace fn

// Every slot inside the table, and no two services on one: a duplicate is
// a duplicate case label, which does not compile.
#define PEX_SLOT_CHECK(number, name, ...) \
  static_assert(number >= 0 && number < kFunctionSlots, #name "'s slot is outside the table");
PEX_SERVICES(PEX_SLOT_CHECK)
#undef PEX_SLOT_CHECK
constexpr bool is_service_slot(int n) {
  switch (n) {
#define PEX_SLOT_CASE(number, ...) case number:
    PEX_SERVICES(PEX_SLOT_CASE)
#undef PEX_SLOT_CASE
    return true;
  }
  return false;
}

// Data-table entries.
enum DataEntry : int {
  kDataSystemPath = 14,  // const char*, home folder ending in '/'
  kDataModeFlag = 17,    // int32, tested for zero / non-zero
};

// The longest system_path the host hands out, in bytes without the zero.
constexpr size_t kSystemPathMax = 4095;

// Key code of Enter, as every key poll gives it.
constexpr int kKeyEnter = 13;

using EntryFn = int (*)(int, char**);

// Names the host looks up in a plug-in.
constexpr const char* kFunctionTableSymbol = "pex_functions";
constexpr const char* kDataTableSymbol = "pex_data";
constexpr const char* kEntrySymbol = "pex_main";

}  // namespace pex

#ifndef PEX_HOST_SIDE

#define PEX_EXPORT extern "C" __attribute__((visibility("default")))

PEX_EXPORT void* pex_functions[pex::kFunctionSlots];
PEX_EXPORT intptr_t pex_data[pex::kDataEntries];
PEX_EXPORT int pex_main(int argc, char** argv);

// Put in exactly one source file of a plug-in.
#define PEX_PLUGIN_TABLES                                                               \
  extern "C" {                                                                          \
  __attribute__((visibility("default"))) void* pex_functions[pex::kFunctionSlots] = {}; \
  __attribute__((visibility("default"))) intptr_t pex_data[pex::kDataEntries] = {};     \
  }

namespace pex {

// The host never returns from host_exit.
[[noreturn]] inline void host_exit();

// The typed calls, one per service: pex::fopen(path, mode) calls slot 9.
#define PEX_AS_IS(call) return call;
#define PEX_AS_INT8(call) return static_cast<int8_t>(call);
#define PEX_AS_UINT16(call) return static_cast<uint16_t>(call);
#define PEX_NO_RETURN(call) \
  call;                     \
  __builtin_trap();
#define PEX_CALL(number, name, result, params, args, reading) \
  inline result name params { reading(reinterpret_cast<fn::name>(pex_functions[slot::name]) args) }
PEX_SERVICES(PEX_CALL)
#undef PEX_CALL

inline const char* system_path() { return reinterpret_cast<const char*>(pex_data[kDataSystemPath]); }
inline int32_t mode_flag() { return static_cast<int32_t>(pex_data[kDataModeFlag]); }

}  // namespace pex

#endif  // PEX_HOST_SIDE
