#include "vornel/tools/ooxml_order.hpp"
