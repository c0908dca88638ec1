/*
 * Builds the programs' fatal stops and message lines, and drives standard output through a buffer
 * that writes straight to a descriptor. FatalError keeps the operation, file and reason apart, and
 * also joins them into one rendered line for what(). StandardOutputBuffer collects output, and
 * Drain writes it out and remembers the errno of the write that failed. FlushStandardOutput turns
 * that failure into a FatalError, and PrintMessage and PrintFileMessage call it after each
 * message.
 */
#include "shared/messages.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace crop {

namespace {

// "OPERATION 'FILE': REASON", or "OPERATION: REASON" without a file.
std::string Rendered(std::string_view operation, std::string_view file, std::string_view reason) {
    // For example, "read", "a.bin" and "short" give "read 'a.bin': short"; with an empty file they
    // give "read: short".
    std::string text(operation);
    if (!file.empty()) {
        text += " '";
        text += file;
        text += "'";
    }
    text += ": ";
    text += reason;
    return text;
}

}  // namespace

FatalError::FatalError(std::string_view operation, std::string_view file, std::string_view reason)
    : std::runtime_error(Rendered(operation, file, reason)),
      operation_(operation),
      file_(file),
      reason_(reason) {}

void ThrowSystemError(std::string_view operation, std::string_view file, int err) {
    throw FatalError(operation, file, std::strerror(err));
}

FatalError ShortRecordError(int64_t record, std::string_view file) {
    return FatalError(text::RecordReadOperation(record), file, text::ShortRecordReason);
}

bool IsResourceExhaustion(int err) {
    // These mean the process or the system ran out of descriptors, or the kernel ran out of
    // memory.
    return err == EMFILE || err == ENFILE || err == ENOMEM;
}

std::string FatalReport(std::string_view program, const FatalError& error) {
    return FatalReport(program, error.what());
}

std::string FatalReport(std::string_view program, std::string_view stop) {
    std::string report(program);
    report += ": ";
    report += stop;
    return report;
}

bool StandardOutputBuffer::Drain() {
    const char* next = pbase();
    const char* const end = pptr();
    // A write of zero bytes is taken as EIO so the loop cannot spin forever; EAGAIN waits on poll
    // with no timeout, and EINTR simply retries.
    while (error_ == 0 && next < end) {
        const ssize_t put = ::write(fd_, next, static_cast<std::size_t>(end - next));
        if (put > 0) {
            next += put;
        } else if (put == 0) {
            error_ = EIO;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd ready{fd_, POLLOUT, 0};
            ::poll(&ready, 1, -1);
        } else if (errno != EINTR) {
            error_ = errno;
        }
    }
    // What could not be written is dropped: the run stops on the failure.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
}

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type c) {
    if (!Drain()) {
        return traits_type::eof();
    }
    // The character that overflowed goes into the buffer Drain has just emptied; an eof argument
    // only drains.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int StandardOutputBuffer::sync() {
    return Drain() ? 0 : -1;
}

void FlushStandardOutput(std::ostream& out) {
    out.flush();
    if (out) {
        return;
    }
    // Only this buffer records an errno; any other stream failure gets the general reason below.
    const auto* buffer = dynamic_cast<const StandardOutputBuffer*>(out.rdbuf());
    if (buffer != nullptr && buffer->Error() != 0) {
        ThrowSystemError(text::WriteOperation, text::StandardOutputName, buffer->Error());
    }
    throw FatalError(text::WriteOperation, text::StandardOutputName, text::StreamFailedReason);
}

void PrintMessage(std::ostream& out, std::string_view text) {
    out << "\n   " << text << "\n\n";
    FlushStandardOutput(out);
}

void PrintFileMessage(std::ostream& out, std::string_view text, std::string_view name) {
    std::string message;
    AppendFileMessage(message, text, name);
    out << message;
    FlushStandardOutput(out);
}

void AppendFileMessage(std::string& out, std::string_view text, std::string_view name) {
    out += "\n   ";
    out += text;
    out += "\n   ";
    out += name;
    // For example, a 5-character name is followed by 195 blanks, and a name of 200 or more
    // characters gets none.
    if (name.size() < NameFieldWidth) {
        out.append(NameFieldWidth - name.size(), ' ');
    }
    out += '\n';
}

std::string_view TrimTrailingBlanks(std::string_view text) {
    const auto last = text.find_last_not_of(' ');
    // An empty or all-blank text gives an empty view.
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

std::string_view FileSystemPath(std::string_view name) {
    const auto first = name.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return TrimTrailingBlanks(name.substr(first));
}

}  // namespace crop
