#include "core/registrations/OSALRegistrations.h"

namespace brackenfold {
namespace {

// Made during static initialisation; its destruction at exit withdraws the
// registrations kept by a Registrar.
const OSALListRegistrar registrations(osalRegistrations());

}  // namespace
}  // namespace brackenfold
