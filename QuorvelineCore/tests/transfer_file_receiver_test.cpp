/*
 * Drives FileReceiver through whole transfers on real files in a private temporary folder. Chunks
 * go in through write(), finish() compares the digest and moves the part file out of the work
 * folder to a free name in the receive folder, and a second receiver built with the same transfer
 * id picks up what an earlier one left. The tests check the returned values and also look at the
 * disk, the resume record and the captured log. Error texts are compared word for word, so
 * rewording a message in the receiver breaks tests here.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include "support/log_capture.h"

#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/transfer/file_receiver.h"
#include "QuorvelineCore/transfer/resume_record.h"
#include "QuorvelineCore/transfer/transfer_error.h"
#include "support/layout_controls.h"
#include "transfer_test_files.h"

using namespace quorveline;
using namespace quorveline::testing_files;

namespace {

using IncomingFile = FileReceiver::IncomingFile;
constexpr std::int64_t kMiB = 1024 * 1024;

// Stops at the first chunk the receiver refuses, since the exception passes through to the test.
void writeAll(FileReceiver& receiver, const std::vector<BulkChunk>& chunks) {
    for (const auto& chunk : chunks)
        receiver.write(chunk);
}

// Turns an exception into its text so that a test can compare it. An empty result means nothing
// was thrown, which is how some tests assert that a call is accepted.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Each test gets its own fixture object, hence a fresh folder and a fresh id. The receive folder
// is not made here: a test that needs something in it beforehand creates it, otherwise the
// receiver does. The two paths must match where the receiver really works, because tests look
// inside them directly.
class FileReceiverTest : public ::testing::Test {
  protected:
    fs::path receiveFolder() const { return temp.path() / "recebidos"; }
    fs::path workFolder() const { return receiveFolder() / ".quorveline"; }

    TempDir temp;
    // Has to be a real UUID, since the constructor throws on other ids.
    std::string id = newLowercaseUuid();
};

}  // namespace

TEST_F(FileReceiverTest, ReceivesFilesCheckedByDigestUnderFreeNames) {
    // Two taken names force the numbering on: an incoming foto.jpg finds both the plain name and
    // "(2)" in use and must land on "foto (3).jpg".
    fs::create_directories(receiveFolder());
    writeFile(receiveFolder() / "foto.jpg", {1});
    writeFile(receiveFolder() / "foto (2).jpg", {2});
    const Bytes empty;
    // Twelve full chunks of 262,144 bytes plus one of 12,345, so the last chunk is a short one.
    const Bytes big = patternBytes(3 * kMiB + 12'345);
    const Bytes photo = patternBytes(70'000, 7);
    FileReceiver receiver(id, receiveFolder(),
                          {{"vazio.txt", 0, std::nullopt},
                           {"grande.bin", static_cast<std::int64_t>(big.size()), std::nullopt},
                           {"foto.jpg", static_cast<std::int64_t>(photo.size()), "image/jpeg"}});
    EXPECT_EQ(receiver.totalBytes(), static_cast<std::int64_t>(big.size() + photo.size()));
    EXPECT_TRUE(receiver.resumeOffsets().empty());

    // chunksOf gives one chunk without bytes for an empty file, so even this file passes through
    // write().
    writeAll(receiver, chunksOf(0, empty));
    writeAll(receiver, chunksOf(1, big));
    writeAll(receiver, chunksOf(2, photo));
    EXPECT_EQ(receiver.bytesReceived(), receiver.totalBytes());
    EXPECT_TRUE(receiver.hasAllBytes(1));

    const auto first = receiver.finish(0, sha256Text(empty));
    const auto second = receiver.finish(1, sha256Text(big));
    const auto third = receiver.finish(2, sha256Text(photo));
    EXPECT_EQ(first, (FileReceiver::CompletedFile{receiveFolder() / "vazio.txt", "vazio.txt", 0}));
    EXPECT_EQ(second.url, receiveFolder() / "grande.bin");
    EXPECT_EQ(third.url, receiveFolder() / "foto (3).jpg");
    EXPECT_EQ(third.originalName, "foto.jpg");
    EXPECT_EQ(readFile(first.url), empty);
    EXPECT_EQ(readFile(second.url), big);
    EXPECT_EQ(readFile(third.url), photo);
    // The file that already held the name must keep its single byte; the new one may not overwrite
    // it.
    EXPECT_EQ(readFile(receiveFolder() / "foto.jpg"), Bytes{1});

    // Nothing stays behind in the work folder, and nothing received is executable.
    EXPECT_TRUE(fs::is_empty(workFolder()));
    for (const auto& file : {first.url, second.url, third.url}) {
        // The mask 0111 covers the execute bits of owner, group and others, so a single one of
        // them fails the check.
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0111, 0u) << file;
    }
}

TEST_F(FileReceiverTest, MarksReceivedFilesOrSaysWhyNot) {
    // Must exist before the receiver runs, so that the lines logged during finish() are caught.
    quorveline::testing::LogCapture lines;
    const Bytes content = patternBytes(10);
    FileReceiver receiver(id, receiveFolder(), {{"a.txt", 10, std::nullopt}});
    writeAll(receiver, chunksOf(0, content));
    const auto file = receiver.finish(0, sha256Text(content));
    char value[64] = {};
    // getxattr returns the length of the value without a terminator, or -1, for instance where the
    // file system has no user attributes. The test therefore accepts either the mark or the log
    // line that explains its absence.
    const ssize_t n = ::getxattr(file.url.c_str(), "user.xdg.publisher", value, sizeof value);
    if (n >= 0)
        EXPECT_EQ(std::string(value, static_cast<std::size_t>(n)), "Quorveline");
    else
        EXPECT_TRUE(
            lines.containsPart("não foi possível aplicar a quarentena em a.txt", "receiver"));
    EXPECT_TRUE(lines.containsPart("recebido: a.txt", "receiver"));
}

TEST_F(FileReceiverTest, ResumesFromTheLastSyncedByteAfterAnInterruption) {
    const Bytes content = patternBytes(10 * kMiB + 777, 3);
    const std::vector<IncomingFile> files{
        {"filme.mp4", static_cast<std::int64_t>(content.size()), std::nullopt}};
    const auto chunks = chunksOf(0, content);
    // 26 chunks of 262,144 bytes are 6,815,744 bytes. The sync point at 4,194,304 falls after
    // chunk 16, which leaves ten chunks that only an orderly suspend() secures.
    const std::size_t sent = 26;  // 6.5 kMiB: synced at 4 kMiB, 2.5 kMiB not yet

    for (const bool orderly : {false, true}) {
        SCOPED_TRACE(orderly ? "suspended" : "dropped without suspend");
        // A new id per round keeps the rounds apart. Both place a filme.mp4 in the same folder, so
        // the second one gets another name and the content is read through file.url.
        const std::string transferId = newLowercaseUuid();
        {
            // The inner scope destroys the first receiver before the second one opens the same
            // part file and record.
            FileReceiver first(transferId, receiveFolder(), files);
            writeAll(first, {chunks.begin(), chunks.begin() + sent});
            if (orderly)
                first.suspend();
        }
        FileReceiver second(transferId, receiveFolder(), files);
        const auto offsets = second.resumeOffsets();
        ASSERT_EQ(offsets.count("0"), 1u);
        const std::int64_t resumeAt = offsets.at("0");
        const std::int64_t held = static_cast<std::int64_t>(sent) * 262'144;
        // After suspend() all 6,815,744 bytes count; without it the record still says 4,194,304,
        // and the 2,621,440 bytes after that are sent again.
        EXPECT_EQ(resumeAt, orderly ? held : 4 * kMiB);
        EXPECT_LE(held - resumeAt, 4 * kMiB);

        // The first chunk must continue exactly there.
        const auto rest = chunksOf(0, content, static_cast<std::size_t>(resumeAt));
        // Moved back by one chunk, the offset is still inside the file, so the size check lets it
        // through and the order check has to refuse it.
        BulkChunk early = rest.front();
        early.offset -= 262'144;
        EXPECT_NE(errorOf([&] { second.write(early); }).find("chunk fora de ordem"),
                  std::string::npos);
        // Also shows that the refused chunk did not move the expected offset, since the right one
        // is still accepted.
        writeAll(second, rest);
        EXPECT_EQ(second.bytesReceived(), static_cast<std::int64_t>(content.size()));
        const auto file = second.finish(0, sha256Text(content));
        EXPECT_EQ(readFile(file.url), content);
        // With its only file finished, the transfer has nothing left to resume, so the record must
        // be gone.
        EXPECT_FALSE(fs::exists(workFolder() / ResumeRecord::fileName(transferId)));
    }
}

// A sender that interleaves more files than stay open: every file is closed
// and opened again between its chunks, and none may lose what it held.
TEST_F(FileReceiverTest, FilesClosedForTheOpenFileLimitKeepTheirBytesForAResume) {
    // Four files more than may be open at once, so a round over all of them cannot keep each one
    // open.
    const std::size_t count = FileReceiver::maxOpenPartFiles + 4;
    std::vector<Bytes> contents;
    std::vector<IncomingFile> files;
    for (std::size_t i = 0; i < count; ++i) {
        // Size and seed differ from file to file, so bytes written to the wrong part file would
        // show up in the digest.
        contents.push_back(patternBytes(600'000 + i, static_cast<std::uint32_t>(i + 1)));
        files.push_back(
            {"f" + std::to_string(i), static_cast<std::int64_t>(contents[i].size()), std::nullopt});
    }
    {
        FileReceiver first(id, receiveFolder(), files);
        // Each file is cut into three chunks. The two rounds send the first two of every file in
        // turn and leave the last, of 75,712 + i bytes, for the resume.
        for (std::size_t round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < count; ++i)
                first.write(chunksOf(static_cast<std::int64_t>(i), contents[i]).at(round));
        }
        EXPECT_LE(first.openPartFiles(), FileReceiver::maxOpenPartFiles);
        // The record has to cover the files that were closed along the way too, not just those
        // open at this moment.
        first.suspend();
    }
    FileReceiver second(id, receiveFolder(), files);
    const auto offsets = second.resumeOffsets();
    ASSERT_EQ(offsets.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        // Two full chunks, 524,288 bytes, for each file. A lower number would mean that closing a
        // file lost part of what it held.
        EXPECT_EQ(offsets.at(std::to_string(i)), 2 * 262'144) << i;
        writeAll(second, chunksOf(static_cast<std::int64_t>(i), contents[i], 2 * 262'144));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto file = second.finish(static_cast<std::int64_t>(i), sha256Text(contents[i]));
        EXPECT_EQ(readFile(file.url), contents[i]);
    }
    EXPECT_FALSE(fs::exists(workFolder() / ResumeRecord::fileName(id)));
}

TEST_F(FileReceiverTest, RestartsAFileWhoseRecordIsAheadOfItsPartFile) {
    quorveline::testing::LogCapture lines;
    const Bytes content = patternBytes(9'000'000, 5);
    const std::vector<IncomingFile> files{{"x.bin", 9'000'000, std::nullopt}};
    {
        FileReceiver first(id, receiveFolder(), files);
        writeAll(first, chunksOf(0, Bytes(content.begin(), content.begin() + 6'000'000)));
        first.suspend();
    }
    // The record claims more than the part file holds.
    FileDescriptor work(::open(workFolder().c_str(), O_RDONLY | O_DIRECTORY));
    // The key is the file index as text. 8,388,608 lies beyond the 6,000,000 bytes written but
    // below the announced 9,000,000, so only a comparison with the part file itself can expose it.
    ResumeRecord::write(work.get(), id, {{"0", 8'388'608}});

    FileReceiver second(id, receiveFolder(), files);
    EXPECT_TRUE(second.resumeOffsets().empty());
    EXPECT_TRUE(lines.containsPart(
        "sidecar adiantado em relação ao arquivo; recomeçando o índice 0", "receiver"));
    // Starting again at offset 0 is accepted, so the old part file no longer decides where the
    // next chunk must begin.
    writeAll(second, chunksOf(0, content));
    EXPECT_EQ(readFile(second.finish(0, sha256Text(content)).url), content);
}

TEST_F(FileReceiverTest, DigestMismatchDiscardsThePartFile) {
    quorveline::testing::LogCapture lines;
    // More than 4 MiB, so the transfer has passed a sync point and there is a resume record to
    // clean up as well.
    const Bytes content = patternBytes(5 * kMiB, 9);
    const std::vector<IncomingFile> files{{"doc.pdf", 5 * kMiB, std::nullopt}};
    FileReceiver receiver(id, receiveFolder(), files);
    writeAll(receiver, chunksOf(0, content));
    // Taken before finish(), which is expected to delete the file at this path.
    const auto part = receiver.partFileURL(0);
    EXPECT_TRUE(fs::exists(part));

    // All bytes have arrived, so the missing-byte check passes and only the digest, made from
    // other content, can fail.
    EXPECT_EQ(errorOf([&] { receiver.finish(0, sha256Text(patternBytes(5))); }),
              "o arquivo chegou diferente do que foi enviado");
    EXPECT_TRUE(lines.containsPart("hash divergente no arquivo 0; descartando", "receiver"));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(workFolder() / ResumeRecord::fileName(id)));
    EXPECT_FALSE(fs::exists(receiveFolder() / "doc.pdf"));
    // A later attempt of the same transfer starts that file over.
    EXPECT_TRUE(FileReceiver(id, receiveFolder(), files).resumeOffsets().empty());
}

TEST_F(FileReceiverTest, RefusesBadChunksWithoutLosingWhatWasWritten) {
    FileReceiver receiver(id, receiveFolder(),
                          {{"a", 600'000, std::nullopt}, {"b", 10, std::nullopt}});
    // File 0 now expects offset 262,144. The order cases below rely on that number, and each
    // refusal must leave it unchanged for the next case.
    receiver.write(BulkChunk{0, 0, patternBytes(262'144)});
    // For file 1, announced with 10 bytes, 5 + 6 = 11 is one too many. LLONG_MAX plus one byte
    // would overflow if the end were simply added up, and -1 is refused even without bytes. For
    // file 0, offset 0 repeats data and 524,288 leaves a gap.
    struct Case {
        BulkChunk chunk;
        std::string message;
    } cases[] = {
        {{2, 0, {}}, "índice de arquivo desconhecido: 2"},
        {{-1, 0, {}}, "índice de arquivo desconhecido: -1"},
        {{1, 5, patternBytes(6)}, "chunk excede o tamanho anunciado do arquivo 1"},
        {{1, LLONG_MAX, patternBytes(1)}, "chunk excede o tamanho anunciado do arquivo 1"},
        {{1, -1, {}}, "chunk excede o tamanho anunciado do arquivo 1"},
        {{0, 0, patternBytes(10)},
         "chunk fora de ordem no arquivo 0: esperava offset 262144, recebeu 0"},
        {{0, 524'288, patternBytes(10)},
         "chunk fora de ordem no arquivo 0: esperava offset 262144, recebeu 524288"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { receiver.write(c.chunk); }), c.message);
    // A refused chunk beyond the size opens nothing; the first file goes on.
    EXPECT_FALSE(fs::exists(receiver.partFileURL(1)));
    // Only the first accepted chunk is counted; the refused ones add nothing.
    EXPECT_EQ(receiver.bytesReceived(), 262'144);
    receiver.write(BulkChunk{0, 262'144, patternBytes(10)});
    EXPECT_EQ(receiver.bytesReceived(), 262'154);
}

TEST_F(FileReceiverTest, FinishChecksThatEveryByteArrived) {
    FileReceiver receiver(id, receiveFolder(),
                          {{"vazio", 0, std::nullopt},
                           {"curto", 20, std::nullopt},
                           {"x", 5, std::nullopt},
                           {"nada", 10, std::nullopt}});
    // A file announced with 0 bytes is complete from the start, and finish() accepts it without a
    // chunk.
    EXPECT_TRUE(receiver.hasAllBytes(0));
    EXPECT_EQ(readFile(receiver.finish(0, sha256Text({})).url), Bytes{});
    receiver.write(BulkChunk{1, 0, patternBytes(12)});
    EXPECT_FALSE(receiver.hasAllBytes(1));
    // The digest is wrong too, but the message names the missing bytes, so the count is checked
    // before the digest.
    EXPECT_EQ(errorOf([&] { receiver.finish(1, sha256Text({})); }),
              "arquivo 1 recebeu 12 de 20 bytes");
    EXPECT_EQ(errorOf([&] { receiver.finish(3, "x"); }), "arquivo 3 não recebeu nenhum byte");
    EXPECT_EQ(errorOf([&] { receiver.finish(0, sha256Text({})); }), "arquivo 0 já foi concluído");

    // The chunk that ends a file may come after the file was finished on the
    // strength of its "transfer.complete"; anything more for it is refused.
    const Bytes five = patternBytes(5);
    receiver.write(BulkChunk{2, 0, five});
    receiver.finish(2, sha256Text(five));
    // Zero bytes at offset 0 is exactly the end of the empty file, just as offset 5 is the end of
    // file 2. Such a late closing chunk is accepted silently.
    EXPECT_EQ(errorOf([&] { receiver.write(BulkChunk{0, 0, {}}); }), "");
    EXPECT_EQ(errorOf([&] { receiver.write(BulkChunk{2, 5, {}}); }), "");
    // No bytes either, but offset 0 is not the end of a 5-byte file.
    EXPECT_EQ(errorOf([&] {
                  receiver.write(BulkChunk{2, 0, {}});
              }),
              "chunk para o arquivo 2 já encerrado");
    // Ends exactly at the announced size, 4 + 1 = 5, yet it carries a byte, and a finished file
    // takes none.
    EXPECT_EQ(errorOf([&] {
                  receiver.write(BulkChunk{2, 4, {9}});
              }),
              "chunk para o arquivo 2 já encerrado");
}

TEST_F(FileReceiverTest, RefusesTransferIdsThatAreNotUuids) {
    // The id becomes part of a file name in the work folder, so path pieces must be refused, and
    // so must short hex such as "0f3c".
    for (const std::string bad : {"../x", "", "..", "a/b", "0f3c", "../../../../tmp/x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(FileReceiver(bad, receiveFolder(), {{"a", 1, std::nullopt}}), TransferError);
    }
    // The id is checked before anything is created, so a refused transfer leaves no folder.
    EXPECT_FALSE(fs::exists(receiveFolder()));
    EXPECT_THROW(FileReceiver(id, receiveFolder(), {{"a", -1, std::nullopt}}), TransferError);
    // Each size is valid alone, but LLONG_MAX + 1 does not fit the signed 64-bit total.
    EXPECT_THROW(
        FileReceiver(id, receiveFolder(), {{"a", LLONG_MAX, std::nullopt}, {"b", 1, std::nullopt}}),
        TransferError);
    EXPECT_EQ(errorOf([&] { FileReceiver(id, receiveFolder(), std::vector<IncomingFile>(1001)); }),
              "transferência com 1001 arquivos excede o limite");
}

TEST_F(FileReceiverTest, OfferedNamesNeverLeaveTheReceiveFolder) {
    // The explicit length 3 keeps the zero byte inside "a\0b"; a plain literal would end at "a".
    const std::vector<std::string> names{
        "../../.bashrc", "/etc/passwd", std::string("a\0b", 3), "..", " . ",
        "\xff\xfe.txt",  "a/../../b",   "C:\\x\\..\\y",         ".",  ""};
    std::vector<IncomingFile> files;
    for (const auto& name : names)
        files.push_back({name, 3, std::nullopt});
    FileReceiver receiver(id, receiveFolder(), files);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        // The index is the seed, so neighbouring files differ and a mix-up would fail the digest.
        receiver.write(BulkChunk{index, 0, patternBytes(3, static_cast<std::uint32_t>(i))});
        const auto file =
            receiver.finish(index, sha256Text(patternBytes(3, static_cast<std::uint32_t>(i))));
        SCOPED_TRACE(names[i] + " -> " + file.url.string());
        EXPECT_EQ(file.url.parent_path(), receiveFolder());
        // The name as offered is handed back untouched; only the name on disk is altered.
        EXPECT_EQ(file.originalName, names[i]);
    }
    // Nothing appeared next to the receive folder; inside it, only direct
    // children and the work folder's own files.
    EXPECT_EQ(tree(temp.path()).size(), tree(receiveFolder()).size() + 1);
    for (const auto& entry : fs::recursive_directory_iterator(receiveFolder())) {
        EXPECT_TRUE(entry.path().parent_path() == receiveFolder() ||
                    entry.path().parent_path() == workFolder())
            << entry.path();
    }
    // Ten files plus the work folder make eleven entries. Fewer would mean that two offered names
    // ended up as one file.
    EXPECT_EQ(std::distance(fs::directory_iterator(receiveFolder()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(names.size() + 1));
}

TEST_F(FileReceiverTest, NamesOnDiskHoldNoDirectionControl) {
    const auto names = quorveline::testing::namesWithLayoutControls();
    std::vector<IncomingFile> files;
    for (const auto& name : names)
        files.push_back({name, 3, std::nullopt});
    FileReceiver receiver(id, receiveFolder(), files);
    // Looks at full paths in both folders, so it covers part files before finish() and final names
    // after it.
    auto expectCleanTree = [&] {
        for (const auto& entry : fs::recursive_directory_iterator(receiveFolder()))
            EXPECT_FALSE(quorveline::testing::holdsLayoutControl(entry.path().string()))
                << entry.path();
    };
    // All files are written before the first is finished, so every part file is on disk when the
    // tree is checked.
    for (std::size_t i = 0; i < names.size(); ++i) {
        receiver.write(BulkChunk{static_cast<std::int64_t>(i), 0, patternBytes(3)});
    }
    expectCleanTree();  // the part files
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto file =
            receiver.finish(static_cast<std::int64_t>(i), sha256Text(patternBytes(3)));
        EXPECT_FALSE(quorveline::testing::holdsLayoutControl(file.url.string())) << file.url;
    }
    expectCleanTree();
    EXPECT_EQ(std::distance(fs::directory_iterator(receiveFolder()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(names.size() + 1));
}

TEST_F(FileReceiverTest, DoesNotFollowLinksPlantedInItsFolders) {
    const fs::path outside = temp.path() / "fora";
    fs::create_directories(outside);
    writeFile(outside / "alvo", {9, 9});

    // A work folder that is a link elsewhere is refused.
    fs::create_directories(receiveFolder());
    fs::create_directory_symlink(outside, workFolder());
    EXPECT_ANY_THROW(FileReceiver(id, receiveFolder(), {{"a", 2, std::nullopt}}));
    // Removes the link, not the folder it points to.
    fs::remove(workFolder());

    // A link in place of a part file is replaced, and one holding the final
    // name counts as taken; the target is never written.
    FileReceiver receiver(id, receiveFolder(), {{"a", 2, std::nullopt}});
    // Planted between construction and the first write, because the part file is only opened once
    // a chunk is accepted.
    fs::create_symlink(outside / "alvo", receiver.partFileURL(0));
    fs::create_symlink(outside / "alvo", receiveFolder() / "a");
    receiver.write(BulkChunk{0, 0, {1, 2}});
    const auto file = receiver.finish(0, sha256Text({1, 2}));
    // The link already holds "a", so the file takes the next free name instead of going through
    // it.
    EXPECT_EQ(file.url, receiveFolder() / "a (2)");
    EXPECT_EQ(readFile(file.url), (Bytes{1, 2}));
    EXPECT_EQ(readFile(outside / "alvo"), (Bytes{9, 9}));
}

TEST_F(FileReceiverTest, DiscardDeletesPartFilesButKeepsPlacedFiles) {
    FileReceiver receiver(id, receiveFolder(),
                          {{"pronto", 2, std::nullopt}, {"meio", 5 * kMiB, std::nullopt}});
    receiver.write(BulkChunk{0, 0, {1, 2}});
    const auto placed = receiver.finish(0, sha256Text({1, 2}));
    // Passing 4 MiB triggers the sync that leaves a resume record, so discard() has a record to
    // delete as well as a part file.
    writeAll(receiver, chunksOf(1, patternBytes(4 * kMiB + 10)));
    EXPECT_TRUE(fs::exists(workFolder() / ResumeRecord::fileName(id)));
    receiver.discard();
    EXPECT_TRUE(fs::is_empty(workFolder()));
    EXPECT_TRUE(fs::exists(placed.url));
    // A receiver that was discarded or suspended takes no more chunks.
    EXPECT_THROW(receiver.write(BulkChunk{1, 0, {1}}), TransferError);
}
