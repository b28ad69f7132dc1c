// Filling a plug-in's function table, by name, from a set of services.
//
// `Services` is any type with one static function per service, named as the
// service is (host_print, fopen, ...): the host's own set, or a test's or the
// benchmark's fakes. A missing service, or one whose type differs from the
// binding's, does not compile.
#pragma once

#include "binding/host_services_host.h"

namespace pexhost {

template <typename Services>
void fill_table(void** table) {
#define PEXHOST_FILL(number, name, ...) \
  table[pex::slot::name] = reinterpret_cast<void*>(static_cast<pex::fn::name>(&Services::name));
  PEX_SERVICES(PEXHOST_FILL)
#undef PEXHOST_FILL
}

}  // namespace pexhost
