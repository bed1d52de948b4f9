#include "base/hash.hpp"
