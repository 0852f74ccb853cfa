#include "numlib/matrix.h"
