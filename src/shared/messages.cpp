#include "shared/messages.hpp"

#include <cstring>

namespace crop {

FatalError::FatalError(std::string operation, std::string file, std::string reason)
    : std::runtime_error(operation + " '" + file + "': " + reason),
      operation_(std::move(operation)),
      file_(std::move(file)),
      reason_(std::move(reason)) {}

void ThrowSystemError(std::string operation, std::string file, int err) {
    throw FatalError(std::move(operation), std::move(file), std::strerror(err));
}

std::string FatalReport(std::string_view program, const FatalError& error) {
    std::string line(program);
    line += ": ";
    line += error.Operation();
    if (!error.File().empty()) {
        line += " '" + error.File() + "'";
    }
    line += ": " + error.Reason();
    return line;
}

void PrintMessage(std::ostream& out, std::string_view text) {
    out << "\n   " << text << "\n\n";
}

void PrintFileMessage(std::ostream& out, std::string_view text, std::string_view name) {
    std::string message;
    AppendFileMessage(message, text, name);
    out << message;
}

void AppendFileMessage(std::string& out, std::string_view text, std::string_view name) {
    out += "\n   ";
    out += text;
    out += "\n   ";
    out += name;
    if (name.size() < NameFieldWidth) {
        out.append(NameFieldWidth - name.size(), ' ');
    }
    out += '\n';
}

std::string_view TrimTrailingBlanks(std::string_view text) {
    const auto last = text.find_last_not_of(' ');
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
