// Writes the seed corpora of the codec fuzz targets: the byte vectors the
// tests hold as golden (accepted and refused alike) and the encoding of every
// variant of every message type in a rich and a minimal form.
//
//   build-fuzz/fuzz/make_seeds fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "proto/server.hpp"
#include "proto/session.hpp"
#include "proto/tests/samples.hpp"
#include "proto/video.hpp"

namespace {

using B = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

struct Corpus {
    fs::path dir;
    int count = 0;

    void add(const std::string& name, const B& bytes) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ++count;
    }
};

template <class T, std::size_t... I>
void add_variants(Corpus& c, const B& prefix, std::index_sequence<I...>) {
    auto one = [&](auto index) {
        constexpr std::size_t i = decltype(index)::value;
        for (bool rich : {true, false}) {
            B bytes = prefix;
            const B body = proto::encode(proto::test::variant_sample<T, i>(rich, 1 + 100 * i));
            bytes.insert(bytes.end(), body.begin(), body.end());
            c.add("variant-" + std::to_string(i) + (rich ? "-rich" : "-minimal"), bytes);
        }
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
}

template <class T>
void add_variants(Corpus& c) {
    add_variants<T>(c, {}, std::make_index_sequence<std::variant_size_v<decltype(T::v)>>{});
}

B cat(std::initializer_list<B> parts) {
    B out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

B be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

Corpus open(const fs::path& root, const std::string& target) {
    Corpus c{root / target};
    fs::create_directories(c.dir);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];

    {
        Corpus c = open(root, "fuzz_host_msg");
        add_variants<proto::HostMsg>(c);
        c.add("golden-accepted", {0x02, 0x00, 0x03, 'M', 'a', 'c', 0x00, 0x00, 0x00});
        c.add("golden-awaiting-approval", {0x01});
        c.add("golden-perms", {0x0C, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01});
        c.add("refused-accepted-kind-4", {0x02, 0x00, 0x03, 'M', 'a', 'c', 0x04, 0x00, 0x00});
        c.add("refused-is-dir-2", {0x0E, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
        c.add("refused-entries-count", {0x0E, 0x01, 0x00, 0x00, 0xC0, 0x84, 0x3D, 0x00, 0x00});
    }
    {
        Corpus c = open(root, "fuzz_viewer_msg");
        add_variants<proto::ViewerMsg>(c);
        c.add("golden-hello-approval", {0x00, 0x06, 0x01, 'A', 0x00, 0x01});
        c.add("golden-hello-password", {0x00, 0x06, 0x01, 'A', 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC});
        c.add("golden-frame-ack", {0x05, 0xAC, 0x02, 0xDC, 0x0B});
        c.add("golden-key-100", {0x04, 0x03, 0x64, 0x01});
        c.add("golden-mouse-button", {0x04, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F});
        c.add("golden-mouse-move-nan", {0x04, 0x00, 0x00, 0x00, 0xC0, 0x7F, 0x01, 0x00, 0x80, 0x7F});
        c.add("refused-key-101", {0x04, 0x03, 0x65, 0x01});
        c.add("refused-mouse-button-5", {0x04, 0x01, 0x05, 0x01, 0, 0, 0, 0, 0, 0, 0, 0});
        c.add("refused-quality-3", {0x02, 0x00, 0x1E, 0x03, 0x00, 0x00});
    }
    {
        Corpus c = open(root, "fuzz_client_msg");
        add_variants<proto::ClientMsg>(c);
        c.add("golden-ping", {0x04});
        c.add("golden-ping-redundant-index", {0x84, 0x00});
        c.add("golden-candidates-port-21116", {0x02, 0x05, 0x01, 0x00, 192, 168, 1, 20, 0xFC, 0xA4, 0x01});
        c.add("refused-method-2", {0x05, 0x00, 0x02});
    }
    {
        Corpus c = open(root, "fuzz_server_msg");
        add_variants<proto::ServerMsg>(c);
        c.add("golden-pong", {0x06});
        c.add("golden-belge-sonucu-none", {0x0A, 0x00, 0x09, 'y', 'e', 't', 'k', 'i', ' ', 'y', 'o', 'k'});
        c.add("golden-connect-ok-65535", {0x03, 0x01, 0xFF, 0xFF, 0x03});
        c.add("golden-ipv6-candidate", cat({{0x05, 0x01, 0x01, 0x01}, B(16, 0x20), {0x01, 0x00}}));
        c.add("refused-index-14", {0x0E});
        c.add("refused-address-tag-2", {0x05, 0x01, 0x01, 0x02, 1, 2, 3, 4, 0x00, 0x00});
        c.add("refused-role-3", {0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00});
        c.add("refused-million-ids", {0x0D, 0xC0, 0x84, 0x3D, 0x01, 'a', 0x01, 'b', 0x01, 'c'});
    }
    {
        Corpus c = open(root, "fuzz_file_headers");
        for (bool rich : {true, false}) {
            const std::string form = rich ? "rich" : "minimal";
            auto manifest = rich ? proto::test::rich_sample<proto::FileManifest>()
                                 : proto::test::minimal_sample<proto::FileManifest>();
            auto get =
                rich ? proto::test::rich_sample<proto::GetHeader>() : proto::test::minimal_sample<proto::GetHeader>();
            auto upload = rich ? proto::test::rich_sample<proto::UploadHeader>()
                               : proto::test::minimal_sample<proto::UploadHeader>();
            c.add("manifest-" + form, cat({{0x00}, proto::encode(manifest)}));
            c.add("get-" + form, cat({{0x01}, proto::encode(get)}));
            c.add("upload-" + form, cat({{0x02}, proto::encode(upload)}));
        }
        c.add("golden-get", {0x01, 0x09, 0x05, 'a', '.', 't', 'x', 't', 0xE8, 0x07, 0x00});
        c.add("golden-upload-resume", {0x02, 0x03, 0x02, '/', 'h', 0x03, 'a', '/', 'b', 0x0A, 0x04, 0x03});
        c.add("refused-manifest-kind-2", {0x00, 0x07, 0x02, 0x00, 0x00});
        c.add("refused-upload-mode-4", {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04});
    }
    {
        Corpus c = open(root, "fuzz_video_frame");
        const B header = {0x01, 0x80, 0x0F, 0xB8, 0x08, 0x01, 0xC0, 0xC4, 0x07, 0xC4, 0x13, 0x00};
        const B data = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88};
        B padded = header;
        padded.resize(4096, 0x77);
        B codec_one = header;
        codec_one.back() = 0x01;
        B keyframe_two = header;
        keyframe_two[5] = 0x02;
        c.add("golden-one-frame", cat({be32(12), header, be32(6), data}));
        c.add("golden-two-frames", cat({be32(12), header, be32(6), data, be32(12), header, be32(0)}));
        c.add("golden-empty-data", cat({be32(12), header, be32(0)}));
        c.add("golden-header-4096", cat({be32(4096), padded, be32(6), data}));
        c.add("refused-header-4097", cat({be32(4097), B(16, 0)}));
        c.add("refused-data-over-limit", cat({be32(12), header, be32(67108865), data}));
        c.add("refused-codec-1", cat({be32(12), codec_one, be32(0)}));
        c.add("refused-keyframe-2", cat({be32(12), keyframe_two, be32(0)}));
        c.add("ended-inside-length", {0x00, 0x00});
    }
    std::printf("seeds written under %s\n", root.c_str());
    return 0;
}
