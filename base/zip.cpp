#include "base/zip.hpp"
