#include "door/verify_caller.h"

#include "runtime/door_context.h"

namespace dialvet {

// The dial-back procedure needs the keyed files; until they are in place the
// door goes from the welcome screen straight to sign-off, and
// caller_verified stays clear.
void verify_caller(door_context&) {}

}  // namespace dialvet
