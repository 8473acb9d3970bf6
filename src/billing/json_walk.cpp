#include "billing/json_walk.h"

#include "billing/json_scalars.h"
#include "billing/json_scan.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace billing::json {

namespace {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;

std::string_view trim_right(std::string_view token)
{
    while (!token.empty() && is_space(token.back()))
        token.remove_suffix(1);
    return token;
}

// Checks one scalar token (already cut at the next structural character and trimmed).
error_code check_scalar(std::string_view token)
{
    if (token.empty())
        return simdjson::TAPE_ERROR;
    switch (token.front()) {
    case '"': {
        bool escaped = false;
        skip_string(token.data() + 1, escaped);
        return escaped && !walk_string(token.data() + 1, nullptr) ? simdjson::STRING_ERROR : simdjson::SUCCESS;
    }
    case 't':
        return token == "true" ? simdjson::SUCCESS : simdjson::T_ATOM_ERROR;
    case 'f':
        return token == "false" ? simdjson::SUCCESS : simdjson::F_ATOM_ERROR;
    case 'n':
        return token == "null" ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return is_number(token) ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
    default:
        return simdjson::TAPE_ERROR;
    }
}

// A full validating pass over the on-demand iterator. simdjson's first stage has checked UTF-8,
// string boundaries and control characters; the iterator checks commas, colons and brackets as it
// moves; the rest (escapes, numbers, atoms, key escapes) is checked here on the raw tokens, which
// is cheaper than materialising every value.
class Validator {
public:
    Validator(const char* text, std::size_t offset, RecordReader* records, const char* elements_from,
              const std::atomic<bool>* stop)
        : text_(text), offset_(offset), records_(records), elements_from_(elements_from), stop_(stop)
    {
    }

    // `closer` is the bracket that ends the container holding `v` (0 for the root).
    error_code value(ondemand::value v, int depth, char closer)
    {
        const std::string_view token = v.raw_json_token();
        if (token.empty())
            return simdjson::TAPE_ERROR;
        last_ = token.data();
        switch (token.front()) {
        case '[': {
            ondemand::array array;
            SIMDJSON_TRY(v.get_array().get(array));
            return elements(array, depth + 1);
        }
        case '{': {
            ondemand::object object;
            SIMDJSON_TRY(v.get_object().get(object));
            return members(object, depth + 1, nullptr);
        }
        default: {
            SIMDJSON_TRY(check_scalar(trim_right(token)));
            // A scalar is left for the iterator to step over, and its stepping is lenient: it
            // would take `"a": 1` inside an array for a member. So what follows the scalar is
            // checked here: only a comma or the container's end may.
            const char next = token.data()[token.size()];
            return next == ',' || next == closer ? simdjson::SUCCESS : simdjson::TAPE_ERROR;
        }
        }
    }

    error_code elements(ondemand::array& array, int depth)
    {
        if (depth > max_nesting)
            return simdjson::DEPTH_ERROR;
        // Only the outermost array's elements are read: they are the records.
        RecordReader* records = std::exchange(records_, nullptr);
        for (auto element : array) {
            if (stop_ && stop_->load(std::memory_order_relaxed))
                return stopped;
            ondemand::value child;
            SIMDJSON_TRY(std::move(element).get(child));
            if (!records || !records->reading()) {
                SIMDJSON_TRY(value(child, depth, ']'));
                continue;
            }
            const std::string_view token = child.raw_json_token();
            if (token.empty())
                return simdjson::TAPE_ERROR;
            // An element that starts before the window is one the window began inside of.
            if (token.data() >= elements_from_)
                records->element(token.front());
            if (token.front() != '{') {
                SIMDJSON_TRY(value(child, depth, ']'));
                continue;
            }
            last_ = token.data();
            ondemand::object object;
            SIMDJSON_TRY(child.get_object().get(object));
            SIMDJSON_TRY(members(object, depth + 1, records));
        }
        return simdjson::SUCCESS;
    }

    // `record`, when given, reads the members: the object is an element of the top-level array.
    error_code members(ondemand::object& object, int depth, RecordReader* record)
    {
        if (depth > max_nesting)
            return simdjson::DEPTH_ERROR;
        std::string name;
        for (auto member : object) {
            if (stop_ && stop_->load(std::memory_order_relaxed))
                return stopped;
            ondemand::field field;
            SIMDJSON_TRY(std::move(member).get(field));
            const char* key = reinterpret_cast<const char*>(field.key().raw());
            last_ = key;
            bool escaped = false;
            const char* key_end = skip_string(key, escaped);
            if (escaped && !walk_string(key, nullptr))
                return simdjson::STRING_ERROR;
            if (!record || !record->reading()) {
                SIMDJSON_TRY(value(field.value(), depth, '}'));
                continue;
            }
            ondemand::value v = field.value();
            const std::string_view token = trim_right(v.raw_json_token());
            SIMDJSON_TRY(value(v, depth, '}'));
            if (escaped) {
                name.clear();
                walk_string(key, &name);
                record->member(name, token);
            } else {
                record->member(std::string_view(key, std::size_t(key_end - 1 - key)), token);
            }
        }
        return simdjson::SUCCESS;
    }

    // The byte offset of the last value looked at, to place an error.
    std::size_t last_offset(std::size_t otherwise) const
    {
        return last_ ? offset_ + std::size_t(last_ - text_) : otherwise;
    }

private:
    const char* text_;
    std::size_t offset_;
    RecordReader* records_;
    const char* elements_from_;
    const std::atomic<bool>* stop_;
    const char* last_ = nullptr;
};

} // namespace

WalkResult walk(ondemand::parser& parser, const char* text, std::size_t size, std::size_t padded_size,
                std::size_t offset, RecordReader* records, const std::atomic<bool>* stop, const char* elements_from)
{
    // Room for the root and for the deepest nesting the walk accepts.
    if (parser.capacity() < size || parser.max_depth() != std::size_t(max_nesting + 2)) {
        if (const error_code code = parser.allocate(std::max(size, parser.capacity()), max_nesting + 2))
            return failed(code);
    }
    ondemand::document doc;
    if (const error_code code = parser.iterate(text, size, padded_size).get(doc))
        return failed(code);

    std::string_view root;
    if (const error_code code = doc.raw_json_token().get(root))
        return failed(code);
    if (root.front() != '[' && root.front() != '{') {
        if (const error_code code = check_scalar(trim_right(root)))
            return failed(code, offset);
        // A scalar document's token runs to the end of the text unless something follows it.
        const char* after = root.data() + root.size();
        if (after != text + size)
            return failed(simdjson::TRAILING_CONTENT, offset + std::size_t(after - text));
        return {};
    }

    // The root is reached as a plain value rather than through the root accessors, whose balance
    // check reports trailing text as an unclosed array. A walk that runs off the end meets the
    // blank padding, which is no valid token, so it stops with an error there.
    const bool is_array = root.front() == '[';
    Validator validator(text, offset, is_array ? records : nullptr, elements_from ? elements_from : text, stop);
    ondemand::value value;
    error_code code = doc.get_value().get(value);
    if (!code)
        code = validator.value(value, 0, 0);
    const char* where = nullptr;
    if (!code && !doc.current_location().get(where))
        code = simdjson::TRAILING_CONTENT; // the walk ended before the text did
    if (code == stopped)
        return failed(code);
    if (code) {
        if (doc.current_location().get(where) || where < text || where > text + size)
            return failed(code, validator.last_offset(offset));
        return failed(code, offset + std::size_t(where - text));
    }
    return {simdjson::SUCCESS, std::nullopt, is_array};
}

} // namespace billing::json
