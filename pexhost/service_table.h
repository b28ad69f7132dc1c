// One set of service functions, and where each goes in a plug-in's table.
// The host fills its table from its own set; test and benchmark hosts fill
// theirs from fakes, through the same slot mapping.
#pragma once

#include "host_services_host.h"

namespace pexhost {

struct ServiceSet {
  pex::DivideFn divide;
  pex::FopenFn fopen;
  pex::FcloseFn fclose;
  pex::FreadFn fread;
  pex::FwriteFn fwrite;
  pex::RewindFn rewind;
  pex::StrcpyFn strcpy;
  pex::StrcatFn strcat;
  pex::StrlenFn strlen;
  pex::PrintFn print;
  pex::GotoxyFn gotoxy;
  pex::SetColorFn set_color;
  pex::PauseFn pause;
  pex::ShowScreenFn show_screen;
  pex::RunFunctionFn run_function;
  pex::KeyFn key_byte;
  pex::KeyFn key_word;
  pex::ExitFn exit;
};

inline void fill_table(const ServiceSet& s, void** f) {
  f[pex::kSlotDivide] = reinterpret_cast<void*>(s.divide);
  f[pex::kSlotFopen] = reinterpret_cast<void*>(s.fopen);
  f[pex::kSlotFclose] = reinterpret_cast<void*>(s.fclose);
  f[pex::kSlotFread] = reinterpret_cast<void*>(s.fread);
  f[pex::kSlotFwrite] = reinterpret_cast<void*>(s.fwrite);
  f[pex::kSlotRewind] = reinterpret_cast<void*>(s.rewind);
  f[pex::kSlotStrcpy] = reinterpret_cast<void*>(s.strcpy);
  f[pex::kSlotStrcat] = reinterpret_cast<void*>(s.strcat);
  f[pex::kSlotStrlen] = reinterpret_cast<void*>(s.strlen);
  f[pex::kSlotPrint] = reinterpret_cast<void*>(s.print);
  f[pex::kSlotGotoxy] = reinterpret_cast<void*>(s.gotoxy);
  f[pex::kSlotSetColor] = reinterpret_cast<void*>(s.set_color);
  f[pex::kSlotPause] = reinterpret_cast<void*>(s.pause);
  f[pex::kSlotShowScreen] = reinterpret_cast<void*>(s.show_screen);
  f[pex::kSlotRunFunction] = reinterpret_cast<void*>(s.run_function);
  f[pex::kSlotKeyByte] = reinterpret_cast<void*>(s.key_byte);
  f[pex::kSlotKeyWord] = reinterpret_cast<void*>(s.key_word);
  f[pex::kSlotExit] = reinterpret_cast<void*>(s.exit);
}

}  // namespace pexhost
