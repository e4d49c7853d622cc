/*
 * Builds the TooLarge failure, with both figures in its message taken from the constant and
 * function that define the limit.
 */
#include "engines/cleanup.h"

namespace voxlet::service {

EngineError answer_too_large(std::size_t input_bytes)
{
    return {EngineFailure::TooLarge,
        "The answer would be more than " + std::to_string(k_answer_growth)
            + " times the size of the text it is made from (at most " + std::to_string(answer_limit(input_bytes))
            + " bytes here)."};
}

}  // namespace voxlet::service
