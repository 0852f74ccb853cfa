#include "numlib/text.h"
