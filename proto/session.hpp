// Messages of a session's control stream (host to viewer and viewer to host)
// and the headers that open its one-way file streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "proto/keys.hpp"
#include "proto/perms.hpp"
#include "proto/wire.hpp"

namespace proto {

using Bytes = std::vector<std::uint8_t>;

// The sender's platform, carried in Hello and Accepted.
enum class Platform : std::uint8_t { MacOS = 0, Windows = 1, Linux = 2, Other = 3 };
// The argument only selects the overload by its type; its value is ignored. The result is the
// highest enumerator plus one (Other is 3, so 4), which holds only while the values run from 0
// without gaps. A new enumerator has to raise it.
constexpr std::uint32_t enum_size(Platform) { return 4; }

// The one frame of the viewer's device-identity stream: its device key, the
// key's signature over the connection's channel binding, its name and the
// permissions it asks for.
struct DeviceIdentityRecord {
    Bytes public_key;
    Bytes signature;
    std::string name;
    SessionPerms perms;
    ZX_FIELDS(public_key, signature, name, perms)
};

struct DisplayInfo {
    std::uint32_t index = 0;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool main = false;
    // The order in this list is the order of the bytes: index 0, an empty name, 1x1 and not main
    // encode as 00 00 01 01 00. Swapping two fields here changes the format for both ends, even
    // where their types match.
    ZX_FIELDS(index, name, width, height, main)
};

struct RemoteEntry {
    std::string name;
    std::uint64_t size = 0;
    bool is_dir = false;
    std::uint64_t modified = 0;
    // An entry named "f" of 5 bytes, not a directory, with time 0, encodes as 01 'f' 05 00 00. The
    // name is preceded by its own length, so it needs no terminator.
    ZX_FIELDS(name, size, is_dir, modified)
};

struct DirRoot {
    std::string path;
    std::string name;
    ZX_FIELDS(path, name)
};

struct DirListing {
    std::uint64_t id = 0;
    std::string path;
    std::string parent;
    // A count precedes the entries on the wire. A frame that announces 1,000,000 and holds three
    // fails with UnexpectedEnd, and no space is reserved for the announced million.
    std::vector<RemoteEntry> entries;
    std::vector<DirRoot> roots;
    bool writable = false;
    ZX_FIELDS(id, path, parent, entries, roots, writable)
};

// Alternatives carry no default member initialisers: a nested class with them
// is not default-constructible until its enclosing class is complete, which
// would delete the variant's default constructor. Build them with braces.
struct HostMsg {
    // As the first alternative, this is what a default-built HostMsg holds, with an empty msg.
    struct Pairing {
        Bytes msg;
        ZX_FIELDS(msg)
    };
    // With no fields to write, the whole body is the index byte 01.
    struct AwaitingApproval {
        ZX_FIELDS()
    };
    struct Accepted {
        // An absent value still takes one byte. Without confirm, with an empty name and kind 0,
        // the body starts 02 00 00 00 and the number of displays comes next.
        std::optional<Bytes> confirm;
        std::string name;
        Platform kind;
        std::vector<DisplayInfo> displays;
        std::string note;
        ZX_FIELDS(confirm, name, kind, displays, note)
    };
    struct Refused {
        std::string reason;
        ZX_FIELDS(reason)
    };
    struct StreamSize {
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t display;
        ZX_FIELDS(width, height, display)
    };
    // The writer refuses a body above 67,108,864 bytes. At that size the index takes 1 byte and
    // the length 4, so the longest text that can be sent is 67,108,859 bytes.
    struct ClipboardText {
        std::string text;
        ZX_FIELDS(text)
    };
    struct FilesResult {
        std::uint64_t id;
        bool ok;
        std::string message;
        ZX_FIELDS(id, ok, message)
    };
    struct Pong {
        std::uint64_t stamp;
        ZX_FIELDS(stamp)
    };
    struct Info {
        std::string text;
        ZX_FIELDS(text)
    };
    struct Closing {
        std::string reason;
        ZX_FIELDS(reason)
    };
    struct ClipboardFiles {
        std::vector<std::string> names;
        // Sent as its own number and not computed from names. Nothing in the struct keeps the two
        // in step, so the sender has to fill in both.
        std::uint32_t count;
        ZX_FIELDS(names, count)
    };
    struct HostInfo {
        std::uint32_t version;
        bool fit;
        ZX_FIELDS(version, fit)
    };
    struct Perms {
        SessionPerms perms;
        ZX_FIELDS(perms)
    };
    struct HostMic {
        bool on;
        ZX_FIELDS(on)
    };
    // The listing's fields travel inline, `id` first.
    struct DirListing {
        // The qualifier is required: inside this struct the plain name DirListing means the struct
        // itself, which cannot be its own member.
        proto::DirListing listing;
        ZX_FIELDS(listing)
    };
    struct OpResult {
        std::uint64_t id;
        bool ok;
        std::string message;
        ZX_FIELDS(id, ok, message)
    };

    // An alternative's position here is the first byte of the body: Accepted is 02, ClipboardFiles
    // 0A, DirListing 0E. Add new messages at the end, since inserting one earlier renumbers those
    // after it and a peer built with the old order would decode them as another type.
    std::variant<Pairing, AwaitingApproval, Accepted, Refused, StreamSize, ClipboardText, FilesResult, Pong,
                 Info, Closing, ClipboardFiles, HostInfo, Perms, HostMic, DirListing, OpResult>
        v;
};

struct AuthStart {
    struct Password {
        Bytes msg;
        ZX_FIELDS(msg)
    };
    struct Approval {
        ZX_FIELDS()
    };
    // A default-built value holds Password with an empty msg, so Approval has to be chosen
    // explicitly.
    std::variant<Password, Approval> v;
};

enum class Quality : std::uint8_t { Speed = 0, Balanced = 1, Quality = 2 };
constexpr std::uint32_t enum_size(Quality) { return 3; }

struct StreamSettings {
    std::uint32_t display = 0;
    std::uint32_t max_fps = 0;
    // Initialisers are fine in this struct because it stands at namespace scope and is complete
    // before any message embeds it.
    Quality quality = Quality::Balanced;
    std::uint32_t max_width = 0;
    bool show_cursor = false;
    ZX_FIELDS(display, max_fps, quality, max_width, show_cursor)
};

enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2, Back = 3, Forward = 4 };
constexpr std::uint32_t enum_size(MouseButton) { return 5; }

struct InputEvent {
    struct MouseMove {
        float x;
        float y;
        ZX_FIELDS(x, y)
    };
    struct MouseButton {
        // Without proto:: the name would find the enclosing struct, which hides the enum.
        proto::MouseButton button;
        bool pressed;
        // The position travels with the button event, so a press can be placed without an earlier
        // MouseMove.
        float x;
        float y;
        ZX_FIELDS(button, pressed, x, y)
    };
    struct Scroll {
        float dx;
        float dy;
        ZX_FIELDS(dx, dy)
    };
    struct Key {
        keys::KeyCode code;
        bool pressed;
        ZX_FIELDS(code, pressed)
    };
    struct Text {
        std::string text;
        ZX_FIELDS(text)
    };
    struct ReleaseAll {
        ZX_FIELDS()
    };
    // A default-built event is a MouseMove to 0, 0 and not an empty event.
    std::variant<MouseMove, MouseButton, Scroll, Key, Text, ReleaseAll> v;
};

enum class SpecialAction : std::uint8_t { ForceQuit = 0, LockScreen = 1, Restart = 2 };
constexpr std::uint32_t enum_size(SpecialAction) { return 3; }

struct FileOp {
    struct NewFolder {
        std::string folder;
        std::string name;
        ZX_FIELDS(folder, name)
    };
    struct Rename {
        std::string path;
        std::string new_name;
        ZX_FIELDS(path, new_name)
    };
    struct Trash {
        std::string path;
        ZX_FIELDS(path)
    };
    std::variant<NewFolder, Rename, Trash> v;
};

// The rule against default initialisers in alternatives applies here too. Declaring a Resize
// without braces leaves both sides indeterminate, while Resize{} sets them to zero.
struct ViewerMsg {
    struct Hello {
        std::uint32_t version;
        std::string name;
        Platform kind;
        AuthStart auth;
        ZX_FIELDS(version, name, kind, auth)
    };
    struct AuthConfirm {
        Bytes mac;
        ZX_FIELDS(mac)
    };
    struct StartStream {
        StreamSettings settings;
        ZX_FIELDS(settings)
    };
    struct Settings {
        // Fields have no presence marks, so a change to one setting still sends all the others
        // with their current values.
        StreamSettings settings;
        ZX_FIELDS(settings)
    };
    struct Input {
        InputEvent event;
        ZX_FIELDS(event)
    };
    struct FrameAck {
        std::uint64_t seq;
        std::uint32_t decode_us;
        ZX_FIELDS(seq, decode_us)
    };
    struct RequestKeyframe {
        ZX_FIELDS()
    };
    // The host's message of the same name has index 5 and this one has 7; FilesResult likewise is
    // 6 there and 9 here. A body must therefore be decoded as the type of the direction it came
    // from.
    struct ClipboardText {
        std::string text;
        ZX_FIELDS(text)
    };
    struct Action {
        SpecialAction action;
        ZX_FIELDS(action)
    };
    struct FilesResult {
        std::uint64_t id;
        bool ok;
        std::string message;
        ZX_FIELDS(id, ok, message)
    };
    struct Ping {
        std::uint64_t stamp;
        ZX_FIELDS(stamp)
    };
    struct Bye {
        ZX_FIELDS()
    };
    struct PasteFiles {
        ZX_FIELDS()
    };
    struct Resize {
        std::uint32_t width;
        std::uint32_t height;
        ZX_FIELDS(width, height)
    };
    struct Audio {
        bool system;
        bool mic;
        ZX_FIELDS(system, mic)
    };
    struct ListDir {
        std::uint64_t id;
        std::string path;
        ZX_FIELDS(id, path)
    };
    struct FileOp {
        std::uint64_t id;
        proto::FileOp op;
        ZX_FIELDS(id, op)
    };
    struct Download {
        std::uint64_t id;
        std::string path;
        // The width matches the offsets in GetHeader and UploadHeader, so positions beyond 4 GiB
        // fit in all three.
        std::uint64_t offset;
        ZX_FIELDS(id, path, offset)
    };

    // These positions are numbered separately from HostMsg, from Hello at 0 to Download at 17, and
    // they too must not shift.
    std::variant<Hello, AuthConfirm, StartStream, Settings, Input, FrameAck, RequestKeyframe, ClipboardText,
                 Action, FilesResult, Ping, Bye, PasteFiles, Resize, Audio, ListDir, FileOp, Download>
        v;
};

// ---- file-stream headers -----------------------------------------------------

enum class ManifestKind : std::uint8_t { Paste = 0, Send = 1 };
constexpr std::uint32_t enum_size(ManifestKind) { return 2; }

struct FileEntry {
    std::string path;
    // Because the data follows unframed, this is the only length in the manifest that can tell
    // where one file's bytes end.
    std::uint64_t size = 0;
    bool is_dir = false;
    ZX_FIELDS(path, size, is_dir)
};

// Opens a stream of pushed files; the entries' data follows unframed.
struct FileManifest {
    std::uint64_t id = 0;
    ManifestKind kind = ManifestKind::Paste;
    std::vector<std::string> names;
    std::vector<FileEntry> entries;
    ZX_FIELDS(id, kind, names, entries)
};

// Opens the stream that answers a download request.
struct GetHeader {
    std::uint64_t id = 0;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    ZX_FIELDS(id, name, size, offset)
};

// What the receiver of an upload does when the target exists.
enum class CakismaKipi : std::uint8_t { UzerineYaz = 0, Atla = 1, YenidenAdlandir = 2, Surdur = 3 };
constexpr std::uint32_t enum_size(CakismaKipi) { return 4; }

// Opens an upload stream into a browsed host folder.
struct UploadHeader {
    std::uint64_t id = 0;
    std::string folder;
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    // A header built without naming a mode takes the enumerator of value 0; a sender that wants
    // another has to set it.
    CakismaKipi mode = CakismaKipi::UzerineYaz;
    ZX_FIELDS(id, folder, path, size, offset, mode)
};

}  // namespace proto
