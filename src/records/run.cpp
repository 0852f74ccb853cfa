#include "records/run.h"
