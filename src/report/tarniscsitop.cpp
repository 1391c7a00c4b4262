#include "tarniscsitop.h"
