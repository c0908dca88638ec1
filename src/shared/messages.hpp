// The programs' own texts on standard output, and the one fatal-stop type.
#pragma once

#include <array>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>

namespace crop {

// A stop that no message on standard output can report: an unreadable or
// malformed InputFile.txt, a short run or mask file, a failed write, memory.
// Thrown by any stage, caught once by the walk's caller, which reports it on
// standard error and ends with status 127.
class FatalError : public std::runtime_error {
  public:
    FatalError(std::string operation, std::string file, std::string reason);
    const std::string& Operation() const { return operation_; }
    const std::string& File() const { return file_; }
    const std::string& Reason() const { return reason_; }

  private:
    std::string operation_;
    std::string file_;
    std::string reason_;
};

// Throws FatalError with the text of errno value `err` as the reason.
[[noreturn]] void ThrowSystemError(std::string operation, std::string file, int err);

// The open or creation that failed with `err` failed for want of descriptors
// or memory: a stop, never a file that is missing or cannot be created.
bool IsResourceExhaustion(int err);

// The one line of a fatal report: "PROGRAM: OPERATION 'FILE': REASON", the
// quoted file left out when the stop names none.
std::string FatalReport(std::string_view program, const FatalError& error);

// Standard output, written straight to its descriptor. Standard output is
// the run's only report of the files it could not read or create, so a write
// that fails is kept, with its reason, for FlushStandardOutput to stop on. A
// write that would block (a non-blocking descriptor and a slow reader) waits
// until it can go on: it is never a failure.
class StandardOutputBuffer final : public std::streambuf {
  public:
    explicit StandardOutputBuffer(int fd) : fd_(fd) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    StandardOutputBuffer(const StandardOutputBuffer&) = delete;
    StandardOutputBuffer& operator=(const StandardOutputBuffer&) = delete;

    // The errno value of the write that failed; 0 while none has.
    int Error() const { return error_; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    // Writes out what the buffer holds; false once a write has failed.
    bool Drain();

    int fd_;
    int error_ = 0;
    std::array<char, 65536> buffer_{};
};

// Writes out what `out` holds. Where that fails, throws FatalError "write of
// 'standard output'" with the reason the failed write gave.
void FlushStandardOutput(std::ostream& out);

// Width in which every composed file name is shown in messages.
inline constexpr std::size_t NameFieldWidth = 200;

// An empty line, the text indented by three blanks, an empty line; then
// FlushStandardOutput, so that a run whose report is lost stops at once.
void PrintMessage(std::ostream& out, std::string_view text);

// An empty line, the text indented by three blanks, then the name indented by
// three blanks and padded with blanks to NameFieldWidth (a longer name whole);
// then FlushStandardOutput.
void PrintFileMessage(std::ostream& out, std::string_view text, std::string_view name);

// The same, appended to `out`.
void AppendFileMessage(std::string& out, std::string_view text, std::string_view name);

// `text` without trailing blanks.
std::string_view TrimTrailingBlanks(std::string_view text);

// The path handed to the file system: the composed name without leading and
// trailing blanks.
std::string_view FileSystemPath(std::string_view name);

namespace text {
inline constexpr std::string_view TemplateNotice =
    "MSG # GERANDO ARQUIVO 'InputFile.txt'. EDITE-O E RODE NOVAMENTE O SCRIPT.";
inline constexpr std::string_view TemplateCreateError =
    "ERR # IMPOSSIVEL CRIAR ARQUIVO DE ENTRADA DE DADOS, 'InputFile.txt'. VERIFIQUE A PERMISSAO "
    "DO DIRETORIO.";
inline constexpr std::string_view CropFirstError =
    "ERR #  O PONTO INICIAL DO RECORTE NAO PODE SER MENOR QUE 1, MAIOR QUE O PONTO FINAL OU O "
    "NUMERO TOTAL DE PONTOS DECLARADO.";
inline constexpr std::string_view CropLastError =
    "ERR #  O PONTO FINAL DO RECORTE NAO PODE SER MAIOR QUE O NUMERO TOTAL DE PONTOS DECLARADO.";
inline constexpr std::string_view DateOrderError =
    "ERR #  A DATA INICIAL DA EXTRACAO NAO PODE SER POSTERIOR A DATA FINAL.";
inline constexpr std::string_view RunStartError =
    "ERR #  A DATA INICIAL E/OU FINAL DA MEDIA NAO PODE ANTECEDER A DATA DE INICIO DA RODADA.";
inline constexpr std::string_view CalendarError =
    "ERR # NENHUM TIPO DE CALENDARIO SELECIONADO. ESCOLHA AO MENOS UM.";
inline constexpr std::string_view DateValidityError = "ERR # DATA INICIAL E/OU FINAL INVALIDA(S).";
inline constexpr std::string_view NoVariableError =
    "ERR #  NENHUMA VARIAVEL SELECIONADA. ESCOLHA AO MENOS UMA VARIAVEL.";
inline constexpr std::string_view NoLevelError =
    "ERR #  NENHUM NIVEL SELECIONADO. SELECIONE AO MENOS UM.";
inline constexpr std::string_view RunFileError =
    "ERR # IMPOSSIVEL ENCONTRAR/LER O SEGUINTE ARQUIVO DA RODADA:";
inline constexpr std::string_view MaskError =
    "ERR # HOUVE ERRO NA ABERTURA DA MASCARA. VERIFIQUE O ARQUIVO SEGUINTE, OU EXECUTE O SCRIPT "
    "SEM ARGUMENTOS.";
inline constexpr std::string_view GridCreateError =
    "ERR # IMPOSSIVEL GERAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS PERMISSOES DO "
    "DIRETORIO:";
inline constexpr std::string_view DescriptorCreateError =
    "ERR #  IMPOSSIVEL CRIAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS PERMISSOES DO "
    "DIRETORIO:";
}  // namespace text

}  // namespace crop
