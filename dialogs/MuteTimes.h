#pragma once

// The mute's times are worked out below the window (the web console mutes too); the window's
// own files still include them from here.
#include "monitoring/MuteTimes.h"
