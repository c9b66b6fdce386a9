/*
 * Checks FileSender, the side that reads files and cuts them into chunks, against real files. An
 * OutgoingFile captures name, size and type when it is built; nextChunk() then reads one file
 * forward while its digest builds up, and digest() answers once that file was read to its end.
 * applyResume() moves the starting point ahead of that reading. The later tests change files on
 * disk between these steps and expect a precise error text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <map>
#include <string>
#include <vector>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/transfer/file_sender.h"
#include "QuorvelineCore/transfer/transfer_error.h"
#include "transfer_test_files.h"

using namespace quorveline;
using namespace quorveline::testing_files;

namespace {

using OutgoingFile = FileSender::OutgoingFile;

// Gives the message of whatever std::exception the call throws, or an empty string if it returns
// normally.
std::string sendError(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Every chunk of one file, in the order the sender gives them.
std::vector<BulkChunk> drain(FileSender& sender, std::int64_t index) {
    std::vector<BulkChunk> out;
    // nextChunk() returns an empty optional once the file is used up, which ends the loop.
    while (auto chunk = sender.nextChunk(index))
        out.push_back(std::move(*chunk));
    return out;
}

// make() writes a real file and returns its path for an OutgoingFile. The 600,000 bytes of big are
// cut into three chunks, while small fits into one.
class FileSenderTest : public ::testing::Test {
  protected:
    fs::path make(const std::string& name, const Bytes& bytes) {
        const fs::path path = temp.path() / name;
        writeFile(path, bytes);
        return path;
    }

    TempDir temp;
    Bytes big = patternBytes(600'000, 11);
    Bytes small = {1, 2, 3};
};

}  // namespace

TEST_F(FileSenderTest, CutsFilesIntoOrderedChunksAndDigestsThem) {
    FileSender sender("t", {OutgoingFile(make("video.mp4", big)), OutgoingFile(make("v", {})),
                            OutgoingFile(make("tres.txt", small))});
    EXPECT_EQ(sender.totalBytes(), 600'003);
    EXPECT_EQ(sender.size(0), 600'000);
    // An index past the last file has size 0 here, whereas nextChunk() throws for the same index.
    EXPECT_EQ(sender.size(3), 0);

    const auto chunks = drain(sender, 0);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].offset, 0);
    EXPECT_EQ(chunks[1].offset, 262'144);
    EXPECT_EQ(chunks[2].offset, 524'288);
    // What is left after two full chunks: 600,000 - 524,288 = 75,712.
    EXPECT_EQ(chunks[2].bytes.size(), 75'712u);
    Bytes joined;
    for (const auto& c : chunks)
        joined.insert(joined.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(joined, big);
    EXPECT_EQ(sender.digest(0), sha256Text(big));
    EXPECT_EQ(sender.digest(0), sha256Text(big));  // may be asked again

    // An empty file still gives one chunk, so the receiver creates it.
    EXPECT_EQ(drain(sender, 1), (std::vector<BulkChunk>{{1, 0, {}}}));
    // A fixed text instead of sha256Text(), which shares the encoder with the transfer code, so
    // this also pins the encoding itself.
    EXPECT_EQ(sender.digest(1), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
    // The chunks are not needed, but the file must be read to its end before digest() answers.
    drain(sender, 2);
    EXPECT_EQ(sender.digest(2), sha256Text(small));
    EXPECT_EQ(sender.bytesSent(), 600'003);
    EXPECT_EQ(sendError([&] { sender.nextChunk(3); }), "índice de arquivo desconhecido: 3");
}

TEST_F(FileSenderTest, ResumesByRehashingWhatTheReceiverHolds) {
    FileSender sender("t", {OutgoingFile(make("a", small)), OutgoingFile(make("b", big)),
                            OutgoingFile(make("c", small))});
    sender.applyResume({{"1", 262'144}, {"2", 3}});
    // Bytes the receiver already holds count as sent: 262,144 + 3.
    EXPECT_EQ(sender.bytesSent(), 262'147);

    const auto chunks = drain(sender, 1);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].offset, 262'144);
    // The digest covers the whole file, including the first 262,144 bytes that were not sent this
    // time.
    EXPECT_EQ(sender.digest(1), sha256Text(big));
    // A file the receiver holds whole: one empty chunk at its end, digest at once.
    EXPECT_EQ(sender.digest(2), sha256Text(small));
    EXPECT_EQ(drain(sender, 2), (std::vector<BulkChunk>{{2, 3, {}}}));
}

TEST_F(FileSenderTest, IgnoresResumeEntriesThatNameNoFile) {
    FileSender sender("t", {OutgoingFile(make("a", small)), OutgoingFile(make("b", big))});
    // Keys are refused as empty, not fully numeric, negative, one past the last index, or too
    // large for 64 bits. The last two name real files, but an offset of 0 or below leaves nothing
    // to skip.
    sender.applyResume({{"", 5},
                        {"x", 5},
                        {"1a", 5},
                        {"-1", 5},
                        {"2", 5},
                        {"99999999999999999999", 5},
                        {"0", 0},
                        {"1", -5}});
    EXPECT_EQ(sender.bytesSent(), 0);
    EXPECT_EQ(drain(sender, 0).front().offset, 0);
    // A leading plus sign is accepted, so this means file 1. The sum below is the 3 bytes drained
    // from file 0 plus these 10.
    sender.applyResume({{"+1", 10}});
    EXPECT_EQ(sender.bytesSent(), 3 + 10);

    // Unlike an unknown key, an offset past the end of a known file (700,000 of 600,000) is an
    // error.
    EXPECT_EQ(sendError([&] {
                  sender.applyResume({{"1", 700'000}});
              }),
              "retomada em 700000 além do tamanho do arquivo 1");
}

TEST_F(FileSenderTest, RefusesFilesThatChangeWhileSent) {
    const auto grows = make("cresce", big);
    const auto touched = make("tocado", big);
    const auto gone = make("some", big);
    FileSender sender("t", {OutgoingFile(grows), OutgoingFile(touched), OutgoingFile(gone)});
    // One chunk each, so every file is partly sent when it changes.
    for (std::int64_t i = 0; i < 3; ++i)
        ASSERT_TRUE(sender.nextChunk(i));

    // One byte longer, and rewritten as well; the size is what gets reported.
    writeFile(grows, patternBytes(600'001));
    // Sets access and modification time only. The size stays the same, so the time alone must give
    // the change away.
    const struct timeval later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
    ASSERT_EQ(::utimes(touched.c_str(), later), 0);
    fs::remove(gone);
    EXPECT_EQ(sendError([&] { sender.nextChunk(0); }), "cresce mudou de tamanho durante o envio");
    EXPECT_EQ(sendError([&] { sender.nextChunk(1); }), "tocado foi modificado durante o envio");
    EXPECT_EQ(sendError([&] { sender.nextChunk(2); }), "some não está mais acessível");
    // Partly read, which has a different message from the file below that was not read at all.
    EXPECT_EQ(sendError([&] { sender.digest(2); }), "arquivo 2 não foi lido por inteiro");

    FileSender fresh("t", {OutgoingFile(make("z", small))});
    EXPECT_EQ(sendError([&] { fresh.digest(0); }), "arquivo 0 ainda não foi lido");
    // The captured size is still 3, so offset 2 passes that limit, but only 1 byte is left on disk
    // to hash.
    fs::resize_file(temp.path() / "z", 1);
    EXPECT_EQ(sendError([&] {
                  fresh.applyResume({{"0", 2}});
              }),
              "z é menor do que o ponto de retomada pedido");
}

TEST_F(FileSenderTest, CapturesWhatTheOfferDescribes) {
    const OutgoingFile photo(make("Foto.JPG", small));
    EXPECT_EQ(photo.name, "Foto.JPG");
    EXPECT_EQ(photo.size, 3);
    // The extension is matched regardless of case.
    EXPECT_EQ(photo.mimeType, "image/jpeg");
    EXPECT_EQ(OutgoingFile::mimeTypeOf("relatorio.pdf"), "application/pdf");
    EXPECT_EQ(OutgoingFile::mimeTypeOf("LEIAME"), std::nullopt);
    EXPECT_EQ(OutgoingFile::mimeTypeOf("x.extensao-que-nao-existe"), std::nullopt);

    // A Linux file name need not be UTF-8; the offer must still be writable.
    const OutgoingFile odd(make("rel\xe1t\xf3rio.txt", small));
    EXPECT_TRUE(unicode::isValidUtf8(odd.name));
    // Each of the two invalid bytes becomes one replacement character.
    EXPECT_EQ(odd.name, "rel\uFFFDt\uFFFDrio.txt");
    FileSender sender("t", {odd});
    EXPECT_NO_THROW(json::write(json::Json(sender.offer().front().name)));

    fs::create_directory(temp.path() / "pasta");
    EXPECT_EQ(sendError([&] { OutgoingFile(temp.path() / "pasta"); }), "pasta é uma pasta");
    // A plain open of a FIFO for reading waits for a writer, so it has to be refused by its type.
    ASSERT_EQ(::mkfifo((temp.path() / "fila").c_str(), 0600), 0);
    EXPECT_EQ(sendError([&] { OutgoingFile(temp.path() / "fila"); }),
              "fila não é um arquivo comum");
    EXPECT_ANY_THROW(OutgoingFile(temp.path() / "ausente"));

    EXPECT_EQ(sendError([&] { FileSender("t", {}); }), "transferência sem arquivos");
    EXPECT_EQ(sendError([&] { FileSender("t", std::vector<OutgoingFile>(1001)); }),
              "transferência com 1001 arquivos excede o limite");
}
