#include "numlib/random.h"
