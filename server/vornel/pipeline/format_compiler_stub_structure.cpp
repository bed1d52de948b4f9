// Placeholders for the post-transaction structure stages until they land.
#include "vornel/pipeline/format_compiler.hpp"

namespace vornel::pipeline::format_compiler::detail {

void apply_template_structure(CompileRun&) {}
void run_structural_stage(CompileRun&) {}
void run_post_structural_stages(CompileRun&) {}
void report_rolled_back(CompileRun&) {}

}  // namespace vornel::pipeline::format_compiler::detail
