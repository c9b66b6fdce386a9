// The thumbnail of a 24 MP JPEG for a drag start, beside python3-pil's
// draft() + thumbnail() + JPEG save of the same file measured in the same run.
// Targets: about 150 ms or less, and at most about 60 MB of extra peak memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QuorvelineCore/edge/miniatura_jpeg.h"

namespace {

// Times the making of a Base64 JPEG thumbnail from a generated 6000×4000 photo and prints it
// beside a Python script's time on the same file. main makes a folder named after the process, has
// python3-pil write the photo there, runs the C++ call seven times and then the script, and
// removes the folder before it prints. The memory figure is the growth of the process's peak over
// the C++ runs, so the peak is read just before and just after them.
long picoKb() {
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

// Sorts its own copy, so the caller's order stays. The vector must not be empty; seven samples
// give index 3, the middle one.
double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path pasta =
        fs::temp_directory_path() / ("bench-miniatura-" + std::to_string(::getpid()));
    fs::create_directories(pasta);
    const fs::path foto = pasta / "foto.jpg";
    const std::string gerar =
        "/usr/bin/python3 -c 'from PIL import Image\n"
        "r = Image.effect_noise((6000, 4000), 40).convert(\"L\")\n"
        "g = Image.linear_gradient(\"L\").resize((6000, 4000))\n"
        "b = Image.radial_gradient(\"L\").resize((6000, 4000))\n"
        "Image.merge(\"RGB\", (r, g, b)).save(\"" +
        foto.string() + "\", quality=92)'";
    if (std::system(gerar.c_str()) != 0) {
        std::fprintf(stderr, "python3-pil não gerou a foto\n");
        return 1;
    }

    // A high-water mark: it does not fall when memory is freed, so use that stays below an earlier
    // peak adds nothing. RUSAGE_SELF leaves out child processes, which keeps Python's memory out
    // of the figure.
    const long antes = picoKb();
    std::vector<double> nossos;
    std::size_t bytes = 0;
    for (int i = 0; i < 7; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto b64 = quorveline::MiniaturaJPEG::base64(foto, 240, 49152);
        const auto t1 = std::chrono::steady_clock::now();
        if (!b64) {
            std::fprintf(stderr, "sem miniatura\n");
            return 1;
        }
        bytes = b64->size();
        nossos.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    const double picoExtraMb = static_cast<double>(picoKb() - antes) / 1024.0;

    // std::system hands back only an exit status, so the script's median comes through a file.
    const fs::path saida = pasta / "ref.txt";
    const std::string referencia =
        "/usr/bin/python3 -c 'import time, io, statistics\nfrom PIL import Image\nts = []\n"
        "for _ in range(7):\n"
        "    t0 = time.perf_counter()\n"
        "    im = Image.open(\"" +
        foto.string() +
        "\")\n"
        "    im.draft(\"RGB\", (240, 240))\n"
        "    im.thumbnail((240, 240))\n"
        "    im.convert(\"RGB\").save(io.BytesIO(), \"JPEG\", quality=80)\n"
        "    ts.append((time.perf_counter() - t0) * 1000)\n"
        "print(statistics.median(ts))' > " +
        saida.string();
    // Stays 0 when the script fails or prints no number; the ratio is then printed as 0.00 instead
    // of dividing by zero.
    double pil = 0;
    if (std::system(referencia.c_str()) == 0) {
        if (FILE* f = std::fopen(saida.c_str(), "r")) {
            if (std::fscanf(f, "%lf", &pil) != 1)
                pil = 0;
            std::fclose(f);
        }
    }
    fs::remove_all(pasta);

    const double nosso = mediana(nossos);
    std::printf("miniatura de 24 MP (6000×4000): %.1f ms (mediana de 7), %zu caracteres Base64\n",
                nosso, bytes);
    std::printf("referência python3-pil draft()+thumbnail(): %.1f ms; razão %.2f\n", pil,
                pil > 0 ? nosso / pil : 0.0);
    std::printf("pico de memória extra: %.1f MB (meta ≲ 60 MB); tempo: meta ≲ 150 ms\n",
                picoExtraMb);
    return 0;
}
