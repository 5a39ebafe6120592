// The error-to-fault table: every failure that reaches the player becomes a
// Fault here, exactly once. The layers below only return sentinel or typed
// errors, wrapped with context; no other place writes these sentences.
#pragma once

#include "app/state.h"
#include "base/error.h"

namespace hm::app {

// A preflight could not get the work lock in time.
inline const Error ErrBusy = NewError("the launcher is already working");
// The game-folder prompt was answered with no folder.
inline const Error ErrCancelled = NewError("cancelled");

// Pure; may run on any thread. No error gives the empty fault.
Fault faultOf(const Error& err);

}  // namespace hm::app
