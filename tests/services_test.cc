// The host's services where the plug-ins' needs leave room: defined results
// instead of traps.

#include <gtest/gtest.h>

#include <climits>

#include "binding/host_services_host.h"
#include "session.h"

namespace {

TEST(Services, DivisionNeverTraps) {
  void* table[pex::kFunctionSlots] = {};
  pexhost::fill_services(table);
  const auto divide = reinterpret_cast<pex::fn::host_divide>(table[pex::slot::host_divide]);
  // Quotients round toward zero, so -17 / 2 gives -8, not -9. Dividing by zero gives 0, and
  // INT32_MIN / -1, whose true quotient 2147483648 does not fit in int32_t, gives INT32_MIN.
  struct {
    int32_t a, b, q;
  } cases[] = {
      {17, 2, 8}, {-17, 2, -8}, {17, -2, -8}, {5, 0, 0}, {INT32_MIN, -1, INT32_MIN}, {INT32_MIN, 1, INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(divide(c.a, c.b), c.q) << c.a << " / " << c.b;
}

TEST(Services, EverySlotThePluginsUseIsFilled) {
  // Zeroed first, so a slot that fill_services() leaves out stays null and fails below.
  void* table[pex::kFunctionSlots] = {};
  pexhost::fill_services(table);
  for (int slot : {1, 9, 16, 25, 26, 27, 36, 89, 91, 105, 127, 131, 160, 179, 180, 188, 189, 255}) {
    EXPECT_NE(table[slot], nullptr) << "slot " << slot;
  }
}

}  // namespace
