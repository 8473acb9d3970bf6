/*
 * Reads an answer already whole in memory by handing it to an AnswerReader in one piece.
 */
#include "answer/usage_list.h"

#include "answer/answer_reader.h"

namespace billing {

UsageList UsageList::parse(std::string body)
{
    AnswerReader reader;
    reader.take(body.data(), body.size(), nullptr);
    return reader.finish();
}

} // namespace billing
