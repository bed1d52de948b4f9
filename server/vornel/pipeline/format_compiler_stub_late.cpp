// Placeholders for the template-driven and final stages until they land.
#include "vornel/pipeline/format_compiler.hpp"

namespace vornel::pipeline::format_compiler::detail {

void align_body_line_spacing(CompileRun&) {}
void align_body_size(CompileRun&) {}
void apply_template_furniture(CompileRun&) {}
void make_print_version(CompileRun&) {}
void rebuild_cover(CompileRun&) {}
void run_final_passes(CompileRun&) {}
void write_final_summary(CompileRun&) {}

}  // namespace vornel::pipeline::format_compiler::detail
