// host_services.h - the binding between pexhost and its plug-ins.
//
// One header, two sides. Both sides share the slot numbers, the data-table
// entries and the types of the services. A plug-in (the default side) also
// gets its two tables and typed inline calls, so that its code reads like
// plain calls and never touches the C library: the stream and string
// functions keep their standard names inside namespace pex, and no libc
// header is included here, so a stray ::fopen does not even compile.
// The host defines PEX_HOST_SIDE before including it and fills the tables.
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

namespace pex {

constexpr int kFunctionSlots = 256;
constexpr int kDataEntries = 36;

// Function-table slots, numbered as the original host numbers them.
enum Slot : int {
  kSlotDivide = 1,         // int32 (int32 dividend, int32 divisor)
  kSlotFopen = 9,          // FILE* (const char* path, const char* mode)
  kSlotFclose = 16,        // int (FILE*)
  kSlotFread = 25,         // size_t (void*, size_t size, size_t n, FILE*)
  kSlotFwrite = 26,        // size_t (const void*, size_t size, size_t n, FILE*)
  kSlotPrint = 27,         // void (const char* text)
  kSlotRewind = 36,        // void (FILE*)
  kSlotStrcpy = 89,        // char* (char* dst, const char* src)
  kSlotStrcat = 91,        // char* (char* dst, const char* src)
  kSlotStrlen = 105,       // size_t (const char*)
  kSlotPause = 127,        // void (int32 count)
  kSlotRunFunction = 131,  // int (int number, const char* text)
  kSlotShowScreen = 160,   // int (const char* name, const char* arg)
  kSlotKeyByte = 179,      // int: low 8 bits are the key
  kSlotKeyWord = 180,      // int: low 16 bits are the key
  kSlotGotoxy = 188,       // void (int column, int row), 1-based
  kSlotSetColor = 189,     // void (int attribute), 8-bit PC attribute
  kSlotExit = 255,         // void (), does not return
};

// Data-table entries.
enum DataEntry : int {
  kDataSystemPath = 14,  // const char*, home folder ending in '/'
  kDataModeFlag = 17,    // int32, tested for zero / non-zero
};

// The longest system_path the host hands out, in bytes without the zero.
constexpr size_t kSystemPathMax = 4095;

// Key code of Enter, as every key poll gives it.
constexpr int kKeyEnter = 13;

// Streams are opaque to plug-ins; the host hands out its own.
struct FILE;

using DivideFn = int32_t (*)(int32_t, int32_t);
using FopenFn = FILE* (*)(const char*, const char*);
using FcloseFn = int (*)(FILE*);
using FreadFn = size_t (*)(void*, size_t, size_t, FILE*);
using FwriteFn = size_t (*)(const void*, size_t, size_t, FILE*);
using RewindFn = void (*)(FILE*);
using StrcpyFn = char* (*)(char*, const char*);
using StrcatFn = char* (*)(char*, const char*);
using StrlenFn = size_t (*)(const char*);
using PrintFn = void (*)(const char*);
using GotoxyFn = void (*)(int, int);
using SetColorFn = void (*)(int);
using PauseFn = void (*)(int32_t);
using ShowScreenFn = int (*)(const char*, const char*);
using RunFunctionFn = int (*)(int, const char*);
using KeyFn = int (*)();
using ExitFn = void (*)();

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
#define PEX_PLUGIN_TABLES                                                        \
  extern "C" {                                                                   \
  __attribute__((visibility("default"))) void* pex_functions[pex::kFunctionSlots] = {}; \
  __attribute__((visibility("default"))) intptr_t pex_data[pex::kDataEntries] = {};     \
  }

namespace pex {

template <typename Fn>
inline Fn slot(int n) {
  return reinterpret_cast<Fn>(pex_functions[n]);
}

inline int32_t host_divide(int32_t a, int32_t b) { return slot<DivideFn>(kSlotDivide)(a, b); }

inline FILE* fopen(const char* path, const char* mode) { return slot<FopenFn>(kSlotFopen)(path, mode); }
inline int fclose(FILE* f) { return slot<FcloseFn>(kSlotFclose)(f); }
inline size_t fread(void* buf, size_t size, size_t n, FILE* f) { return slot<FreadFn>(kSlotFread)(buf, size, n, f); }
inline size_t fwrite(const void* buf, size_t size, size_t n, FILE* f) {
  return slot<FwriteFn>(kSlotFwrite)(buf, size, n, f);
}
inline void rewind(FILE* f) { slot<RewindFn>(kSlotRewind)(f); }

inline char* strcpy(char* dst, const char* src) { return slot<StrcpyFn>(kSlotStrcpy)(dst, src); }
inline char* strcat(char* dst, const char* src) { return slot<StrcatFn>(kSlotStrcat)(dst, src); }
inline size_t strlen(const char* s) { return slot<StrlenFn>(kSlotStrlen)(s); }

inline void host_print(const char* text) { slot<PrintFn>(kSlotPrint)(text); }
inline void host_gotoxy(int column, int row) { slot<GotoxyFn>(kSlotGotoxy)(column, row); }
inline void host_set_color(int attribute) { slot<SetColorFn>(kSlotSetColor)(attribute); }
inline void host_pause(int32_t count) { slot<PauseFn>(kSlotPause)(count); }
inline int host_show_screen(const char* name, const char* arg) { return slot<ShowScreenFn>(kSlotShowScreen)(name, arg); }
inline int host_run_function(int number, const char* text) { return slot<RunFunctionFn>(kSlotRunFunction)(number, text); }

// An 8-bit key code, sign-extended: only the low byte of the host's answer counts.
inline int host_key_byte() { return static_cast<int8_t>(slot<KeyFn>(kSlotKeyByte)()); }
// A 16-bit key code.
inline int host_key_word() { return static_cast<uint16_t>(slot<KeyFn>(kSlotKeyWord)()); }

[[noreturn]] inline void host_exit() {
  slot<ExitFn>(kSlotExit)();
  __builtin_trap();  // the host never returns from host_exit
}

inline const char* system_path() { return reinterpret_cast<const char*>(pex_data[kDataSystemPath]); }
inline int32_t mode_flag() { return static_cast<int32_t>(pex_data[kDataModeFlag]); }

}  // namespace pex

#endif  // PEX_HOST_SIDE
