/*
 * Turns the parser's callbacks into usage records, one top-level array element at a time. A name
 * is matched while its pieces arrive, name_end() picks the member, and its value's pieces then go
 * both to that member's reading and to a quote kept in case of a fault. element_ends() either
 * stores the record or builds the stop element and sets stopped_, after which callbacks do little
 * more than track nesting. slice() must be called before the parser reads those bytes, since
 * name_end() compares pointers with its bounds, and take_records() comes last because it moves the
 * records out.
 */
#include "answer/record_handler.h"

#include <algorithm>
#include <functional>
#include <type_traits>

namespace billing {

namespace {

// A quote keeps one byte more than a message shows, to know that it goes on.
constexpr std::size_t quote_kept = 41;

char closer_of(char opener)
{
    return char(opener + 2); // '[' + 2 is ']', '{' + 2 is '}'
}

} // namespace

// Tests against open_.size() come before the push, so they see the level the container sits in:
// quote_level_ for the member's own value, 1 for a top-level element. The push happens even once
// stopped_, as container() and end_container() rely on open_.
void RecordHandler::begin_container(char opener)
{
    after_name_ = false;
    if (quoting_) {
        write_value_start();
        write_quote(std::string_view(&opener, 1));
        if (open_.size() == quote_level_)
            scalar_fault(); // an array or object is neither a time nor a count
        open_.push_back(opener);
        // Levels from 63 on share one bit, which keeps the shift within 64 bits. Each level has
        // written a bracket by then, so the 41-byte quote is already full and no comma can be
        // misplaced.
        const std::size_t level = std::min<std::size_t>(open_.size() - quote_level_, 63);
        // An earlier sibling at this level may have left its bit set, which would put a comma
        // before the first item.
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
    // Size 1 after the pop means an element of the top-level array closed; closing that array
    // itself leaves 0.
    if (in_element_ && !stopped_ && open_.size() == 1)
        element_ends();
}

void RecordHandler::scalar_element()
{
    // Scalars deeper down belong to members that are not wanted, and are passed over.
    if (!top_level_element())
        return;
    element_begins(false);
    element_ends();
}

// Turns an index known at run time into the member's own reading type, by walking the list until
// the index matches.
template <typename Visit>
void RecordHandler::with_member(std::size_t index, Visit&& visit)
{
    for_each_member([&](const auto& member, auto i) {
        if (i == index)
            visit(member, std::get<decltype(i)::value>(readings_));
    });
}

void RecordHandler::name_piece(std::string_view s)
{
    // Names are compared as their pieces come, so a name of any length is matched without being held.
    for_each_member([&](const auto& member, auto i) {
        // The subtraction cannot wrap: a bit still set means the first name_size_ bytes matched.
        // With 3 bytes of a 5-byte name matched, a further piece of 3 exceeds the 2 left and rules
        // it out.
        if (name_may_be_[i] &&
            (s.size() > member.name.size() - name_size_ || member.name.substr(name_size_, s.size()) != s))
            name_may_be_.reset(i);
    });
    name_size_ += s.size();
}

void RecordHandler::slice(const char* begin, const char* end)
{
    slice_begin_ = begin;
    slice_end_ = end;
    // A value cut off by the end of the last slice goes on here.
    for (Quote& q : quotes_)
        if (!stopped_ && q.raw != Quote::Raw::off)
            q.take_raw(begin, end);
}

// Takes bytes beyond the value's end too: after a name, `: 12,"x"` leaves `12,"x"` in raw_text,
// and quoted() finds where the value stops. A slice that ends among the blanks leaves the state at
// before_value, to resume with the next.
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
        // Brackets inside strings do not count: in `["]"]` the third byte is skipped and the fifth
        // closes the array.
        int depth = 0;
        bool in_string = false, escaped = false;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const char c = t[i];
            // Tested first, so that the byte after a backslash neither ends the string nor starts
            // another escape.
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
    // The first member of each name counts.
    std::size_t named = no_member;
    // A set bit proves just a matching beginning; the equal length makes it the whole name.
    for_each_member([&](const auto& member, auto i) {
        if (named == no_member && name_may_be_[i] && member.name.size() == name_size_ && !found_[i])
            named = i;
    });
    // Reset before the early return, so that an unwanted name also leaves the matching ready for
    // the next one.
    name_may_be_.set();
    name_size_ = 0;
    if (named == no_member)
        return;
    found_.set(named);
    member_ = named;
    with_member(named, [](const auto&, auto& reading) { reading = {}; });
    quoting_ = &quotes_[named];
    *quoting_ = {};
    // The name's closing quote follows its last piece, when that lies in the bytes being read.
    const char* after = last.data() + last.size();
    // (A name spelled with escapes is handed over from the parser's own buffer: std::less orders
    // pointers into different arrays too.)
    const std::less<const char*> before;
    // The bound is checked before *after is read. When the closing quote lies in the next slice,
    // raw stays off and the quote is written from the parsed pieces instead.
    if (!before(last.data(), slice_begin_) && before(after, slice_end_) && *after == '"') {
        quoting_->raw = Quote::Raw::before_value;
        quoting_->take_raw(after + 1, slice_end_);
    }
    quote_level_ = open_.size();
    has_item_ = 0;
    quote_after_name_ = false;
    in_quoted_string_ = false;
}

// A string nested in the member's array or object is quoted but not read; `own` tells the two
// apart.
void RecordHandler::string_piece(std::string_view s, bool last)
{
    if (!in_quoted_string_) {
        write_value_start();
        write_quote("\"");
        in_quoted_string_ = true;
    }
    write_escaped(s);
    const bool own = open_.size() == quote_level_;
    if (own)
        read_piece(ValueKind::string, s);
    if (!last)
        return;
    write_quote("\"");
    in_quoted_string_ = false;
    if (!own)
        return;
    // Must precede member_done(), which clears the member_ that value_read() looks up.
    value_read(ValueKind::string);
    member_done();
}

void RecordHandler::number_piece(std::string_view s, bool last)
{
    // Set on the first piece alone, so a number arriving as `1.` and `5` gets one comma check, not
    // two.
    if (!in_quoted_string_) {
        write_value_start();
        in_quoted_string_ = true;
    }
    write_quote(s);
    const bool own = open_.size() == quote_level_;
    if (own)
        read_piece(ValueKind::number, s);
    if (!last)
        return;
    in_quoted_string_ = false;
    if (!own)
        return;
    value_read(ValueKind::number);
    member_done();
}

// Pieces of the wrong kind are dropped here; value_read() then records the fault.
void RecordHandler::read_piece(ValueKind kind, std::string_view s)
{
    with_member(member_, [&](const auto&, auto& reading) {
        if (std::remove_cvref_t<decltype(reading)>::kind == kind)
            reading.add(s);
    });
}

void RecordHandler::value_read(ValueKind kind)
{
    with_member(member_, [&](const auto& member, const auto& reading) {
        using Reading = std::remove_cvref_t<decltype(reading)>;
        faults_[member_] = kind == Reading::kind ? reading.read(read_.*member.value) : Reading::wrong_kind;
    });
}

void RecordHandler::scalar_fault()
{
    with_member(member_, [&](const auto&, const auto& reading) {
        faults_[member_] = std::remove_cvref_t<decltype(reading)>::wrong_kind;
    });
}

// Makes reading_value() false until the next wanted name. The text in quotes_ stays for
// element_ends().
void RecordHandler::member_done()
{
    quoting_ = nullptr;
    member_ = no_member;
}

// Readings and quotes are not cleared here: name_end() clears a member's own when it finds its
// name.
void RecordHandler::element_begins(bool is_object)
{
    in_element_ = true;
    is_object_ = is_object;
    found_.reset();
    read_ = values_when_absent();
    faults_.fill(MemberFault::none);
}

void RecordHandler::element_ends()
{
    in_element_ = false;
    bool well_formed = true;
    const std::array<MemberFault, record_member_count> absent = faults_when_absent();
    for (std::size_t i = 0; i < record_member_count; ++i) {
        // A member that never came takes its fault from the absent list; where that is none, the
        // record still counts as well formed.
        if (!found_[i])
            faults_[i] = absent[i];
        well_formed = well_formed && faults_[i] == MemberFault::none;
    }
    if (well_formed) {
        records_.push_back(read_);
        return;
    }
    // The first element that is not a well-formed record: no scan gets past it.
    stopped_ = true;
    StopElement stop;
    stop.is_object = is_object_;
    stop.read = read_;
    stop.faults = faults_;
    for (std::size_t i = 0; i < record_member_count; ++i)
        if (faults_[i] != MemberFault::none && faults_[i] != MemberFault::missing)
            stop.quotes[i] = quotes_[i].quoted();
    stop_ = std::move(stop);
}

UsageRecords RecordHandler::take_records()
{
    if (stop_) {
        records_.set_stop(std::move(*stop_));
        // Moving from the optional leaves it engaged, so it is emptied explicitly.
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
    // Cannot wrap, as `full` is set once the size reaches quote_kept. With 39 bytes held, a 6-byte
    // escape adds its first 2.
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
        // The plain run goes out before the escape, to keep the bytes in order.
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

// Writes the comma between items. In `[1,2]` the 1 finds its level's bit clear and sets it, so the
// 2 gets a comma. A value after a name gets none, because the name already went through here. The
// member's own value, at quote_level_, has no siblings.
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
