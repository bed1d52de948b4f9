#include "vornel/ir/ooxml_format.hpp"
