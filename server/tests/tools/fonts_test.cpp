#include "vornel/tools/fonts.hpp"
