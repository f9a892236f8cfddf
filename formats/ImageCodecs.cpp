#include "formats/ImageCodecs.h"
