#include "base/regex.hpp"
