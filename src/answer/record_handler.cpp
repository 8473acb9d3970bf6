#include "answer/record_handler.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace billing {

namespace {

// A quote keeps one byte more than a message shows, to know that it goes on.
constexpr std::size_t quote_kept = 41;

char closer_of(char opener)
{
    return char(opener + 2); // '[' + 2 is ']', '{' + 2 is '}'
}

} // namespace

void RecordHandler::begin_container(char opener)
{
    after_name_ = false;
    if (quoting_) {
        write_value_start();
        write_quote(std::string_view(&opener, 1));
        if (open_.size() == quote_level_)
            scalar_fault(); // an array or object is neither a time nor a count
        open_.push_back(opener);
        const std::size_t level = std::min<std::size_t>(open_.size() - quote_level_, 63);
        has_item_ &= ~(std::uint64_t(1) << level);
        return;
    }
    if (open_.empty())
        is_array_ = opener == '[';
    else if (top_level_element())
        element_begins(opener == '{');
    open_.push_back(opener);
}

void RecordHandler::end_container()
{
    const char closer = closer_of(open_.back());
    open_.pop_back();
    after_name_ = false;
    if (quoting_) {
        write_quote(std::string_view(&closer, 1));
        if (open_.size() == quote_level_)
            member_done();
        return;
    }
    if (in_element_ && !stopped_ && open_.size() == 1)
        element_ends();
}

void RecordHandler::scalar_element()
{
    if (!top_level_element())
        return;
    element_begins(false);
    element_ends();
}

void RecordHandler::name_piece(std::string_view s)
{
    if (name_long_ || name_size_ + s.size() > sizeof name_) {
        name_long_ = true;
        return;
    }
    std::memcpy(name_ + name_size_, s.data(), s.size());
    name_size_ += s.size();
}

void RecordHandler::slice(const char* begin, const char* end)
{
    slice_begin_ = begin;
    slice_end_ = end;
    for (Quote* q : {&start_quote_, &bytes_quote_})
        if (!stopped_ && q->raw != Quote::Raw::off)
            q->take_raw(begin, end);
}

void RecordHandler::Quote::take_raw(const char* p, const char* end)
{
    // Between the name and the value lie only blanks and a colon.
    while (raw == Raw::before_value && p != end) {
        const char c = *p;
        if (c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
            ++p;
        else
            raw = Raw::taking;
    }
    if (raw == Raw::taking && raw_text.size() < quote_kept)
        raw_text.append(p, std::min<std::size_t>(std::size_t(end - p), quote_kept - raw_text.size()));
}

std::string RecordHandler::Quote::quoted() const
{
    if (raw == Raw::off)
        return quote_of(text);
    const std::string_view t = raw_text;
    if (t.empty())
        return {};
    // An array or object: from its first bracket to its last, when that is within the quote.
    if (t.front() == '[' || t.front() == '{') {
        int depth = 0;
        bool in_string = false, escaped = false;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const char c = t[i];
            if (escaped) {
                escaped = false;
            } else if (in_string) {
                escaped = c == '\\';
                in_string = c != '"';
            } else if (c == '"')
                in_string = true;
            else if (c == '[' || c == '{')
                ++depth;
            else if ((c == ']' || c == '}') && --depth == 0)
                return std::string(t.substr(0, i + 1));
        }
        return quote_of(t);
    }
    // A string, to its closing quote.
    if (t.front() == '"') {
        bool escaped = false;
        for (std::size_t i = 1; i < t.size(); ++i) {
            if (escaped)
                escaped = false;
            else if (t[i] == '\\')
                escaped = true;
            else if (t[i] == '"')
                return quote_of(t.substr(0, i + 1));
        }
        return quote_of(t);
    }
    // A number or a word, to what ends it.
    return quote_of(t.substr(0, std::min(t.size(), t.find_first_of(",]} \t\n\r"))));
}

void RecordHandler::name_end(std::string_view last)
{
    const std::string_view name(name_, name_long_ ? 0 : name_size_);
    name_size_ = 0;
    name_long_ = false;
    if (!start_found_ && name == "StartTime") {
        start_found_ = true;
        member_ = Member::start;
        time_size_ = 0;
        time_long_ = false;
        quoting_ = &start_quote_;
    } else if (!bytes_found_ && name == "DownloadBytes") {
        bytes_found_ = true;
        member_ = Member::bytes;
        digits_ = {};
        quoting_ = &bytes_quote_;
    } else {
        return;
    }
    *quoting_ = {};
    // The name's closing quote follows its last piece, when that lies in the bytes being read.
    const char* after = last.data() + last.size();
    // (A name spelled with escapes is handed over from the parser's own buffer: std::less orders
    // pointers into different arrays too.)
    const std::less<const char*> before;
    if (!before(last.data(), slice_begin_) && before(after, slice_end_) && *after == '"') {
        quoting_->raw = Quote::Raw::before_value;
        quoting_->take_raw(after + 1, slice_end_);
    }
    quote_level_ = open_.size();
    has_item_ = 0;
    quote_after_name_ = false;
    in_quoted_string_ = false;
}

void RecordHandler::string_piece(std::string_view s, bool last)
{
    if (!in_quoted_string_) {
        write_value_start();
        write_quote("\"");
        in_quoted_string_ = true;
    }
    write_escaped(s);
    const bool own = open_.size() == quote_level_;
    if (own && member_ == Member::start && !time_long_) {
        if (time_size_ + s.size() > sizeof time_) {
            time_long_ = true;
        } else {
            std::memcpy(time_ + time_size_, s.data(), s.size());
            time_size_ += s.size();
        }
    }
    if (!last)
        return;
    write_quote("\"");
    in_quoted_string_ = false;
    if (!own)
        return;
    if (member_ == Member::start)
        start_ = time_long_ ? failed_read<StartTimeRead>(StartTimeFault::not_the_form)
                            : read_time_text(std::string_view(time_, time_size_));
    else
        scalar_fault();
    member_done();
}

void RecordHandler::number_piece(std::string_view s, bool last)
{
    if (!in_quoted_string_) {
        write_value_start();
        in_quoted_string_ = true;
    }
    write_quote(s);
    const bool own = open_.size() == quote_level_;
    if (own && member_ == Member::bytes)
        digits_.add(s);
    if (!last)
        return;
    in_quoted_string_ = false;
    if (!own)
        return;
    if (member_ == Member::bytes)
        bytes_ = digits_.read();
    else
        scalar_fault();
    member_done();
}

void RecordHandler::scalar_fault()
{
    if (member_ == Member::start)
        start_ = failed_read<StartTimeRead>(StartTimeFault::not_the_form);
    else if (member_ == Member::bytes)
        bytes_ = failed_read<ByteCountRead>(ByteCountFault::not_whole);
}

void RecordHandler::member_done()
{
    quoting_ = nullptr;
    member_ = Member::other;
}

void RecordHandler::element_begins(bool is_object)
{
    in_element_ = true;
    is_object_ = is_object;
    start_found_ = bytes_found_ = false;
    start_ = {};
    bytes_ = {};
}

void RecordHandler::element_ends()
{
    in_element_ = false;
    if (!start_found_)
        start_ = failed_read<StartTimeRead>(StartTimeFault::missing);
    if (!bytes_found_)
        bytes_ = failed_read<ByteCountRead>(ByteCountFault::missing);
    if (start_.ok() && bytes_.ok()) {
        records_.push_back({start_.value, bytes_.value});
        return;
    }
    // The first element that is not a well-formed record: no scan gets past it.
    stopped_ = true;
    StopElement stop;
    stop.is_object = is_object_;
    stop.start_fault = start_.fault;
    stop.start = start_.value;
    stop.bytes_fault = bytes_.fault;
    stop.download_bytes = bytes_.value;
    if (stop.start_fault != StartTimeFault::none && stop.start_fault != StartTimeFault::missing)
        stop.start_quote = start_quote_.quoted();
    if (stop.bytes_fault != ByteCountFault::none && stop.bytes_fault != ByteCountFault::missing)
        stop.bytes_quote = bytes_quote_.quoted();
    stop_ = std::move(stop);
}

UsageRecords RecordHandler::take_records()
{
    if (stop_) {
        records_.set_stop(std::move(*stop_));
        stop_.reset();
    }
    records_.set_is_array(is_array_);
    records_.seal();
    return std::move(records_);
}

void RecordHandler::write_quote(std::string_view text)
{
    if (quoting_->full)
        return;
    std::string& out = quoting_->text;
    const std::size_t room = quote_kept - out.size();
    out.append(text.substr(0, room));
    quoting_->full = out.size() >= quote_kept;
}

void RecordHandler::write_escaped(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    if (quoting_->full)
        return;
    // Each byte writes one byte or more: only as many as the quote has room for are looked at.
    text = text.substr(0, quote_kept - quoting_->text.size());
    std::size_t plain = 0; // where the bytes that need no escape begin
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        write_quote(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"':
            write_quote("\\\"");
            break;
        case '\\':
            write_quote("\\\\");
            break;
        case '\n':
            write_quote("\\n");
            break;
        case '\r':
            write_quote("\\r");
            break;
        case '\t':
            write_quote("\\t");
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            write_quote(std::string_view(escape, sizeof escape));
        }
        }
    }
    write_quote(text.substr(plain));
}

void RecordHandler::write_value_start()
{
    if (open_.size() <= quote_level_)
        return;
    const std::size_t level = std::min<std::size_t>(open_.size() - quote_level_, 63);
    const std::uint64_t bit = std::uint64_t(1) << level;
    if (quote_after_name_)
        quote_after_name_ = false;
    else if (has_item_ & bit)
        write_quote(",");
    has_item_ |= bit;
}

void RecordHandler::quote_name_piece(std::string_view s, bool last)
{
    if (!in_quoted_string_) {
        write_value_start();
        write_quote("\"");
        in_quoted_string_ = true;
    }
    write_escaped(s);
    if (!last)
        return;
    write_quote("\":");
    in_quoted_string_ = false;
    quote_after_name_ = true;
}

} // namespace billing
