#pragma once

// The date-time reading moved to the foundation, beside the records that use it.
#include "foundation/server_time.h"
