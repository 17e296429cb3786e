#include "qor-cizici/gl/boyayici.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <backends/imgui_impl_opengl3.h>

#include <cstdio>

#include "qor-cizici/gunluk.hpp"
#include "qor-cizici/pencere.hpp"
#include "qor-cizici/secim.hpp"

namespace qor_cizici::gl {

namespace {

// The picture program: the vertex stage of ImGui's OpenGL painter (its
// attribute locations and projection), and a fragment stage that only
// samples. The picture is opaque and drawn in white, so the result is the
// same as ImGui's colour-times-texel.
constexpr const char* kResimKoseleri = R"(#version 330 core
layout (location = 0) in vec2 Position;
layout (location = 1) in vec2 UV;
layout (location = 2) in vec4 Color;
uniform mat4 ProjMtx;
out vec2 Frag_UV;
void main() {
    Frag_UV = UV;
    gl_Position = ProjMtx * vec4(Position.xy, 0, 1);
}
)";
constexpr const char* kResimBoyasi = R"(#version 330 core
in vec2 Frag_UV;
uniform sampler2D Texture;
layout (location = 0) out vec4 Out_Color;
void main() { Out_Color = texture(Texture, Frag_UV.st); }
)";

GLuint golgelendirici(GLenum tur, const char* kaynak) {
    const GLuint g = glCreateShader(tur);
    glShaderSource(g, 1, &kaynak, nullptr);
    glCompileShader(g);
    GLint tamam = GL_FALSE;
    glGetShaderiv(g, GL_COMPILE_STATUS, &tamam);
    if (tamam == GL_TRUE) return g;
    glDeleteShader(g);
    return 0;
}

GLenum format(PixelOrder o) { return o == PixelOrder::Bgra ? GL_BGRA : GL_RGBA; }

GLint filter(TextureFilter f) { return f == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR; }

GLint wrap(TextureWrapMode m) {
    switch (m) {
        case TextureWrapMode::Repeat: return GL_REPEAT;
        case TextureWrapMode::MirroredRepeat: return GL_MIRRORED_REPEAT;
        default: return GL_CLAMP_TO_EDGE;
    }
}

// Tries a context that reports resets first; llvmpipe and older drivers may
// refuse robustness, and a plain one serves as well.
SDL_GLContext create_context(SDL_Window* w) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
    if (SDL_GLContext c = SDL_GL_CreateContext(w)) return c;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
    return SDL_GL_CreateContext(w);
}

}  // namespace

tl::expected<std::unique_ptr<Boyayici>, std::string> Boyayici::olustur(SDL_Window* w, const Context& ctx) {
    SDL_GLContext gl = create_context(w);
    if (gl == nullptr) return tl::unexpected("OpenGL 3.3 bağlamı oluşturulamadı: " + std::string(SDL_GetError()));
    std::unique_ptr<Boyayici> b(new Boyayici(w, gl, ctx));
    if (SDL_GL_MakeCurrent(w, gl) != 0)
        return tl::unexpected("OpenGL bağlamı etkinleştirilemedi: " + std::string(SDL_GetError()));
    SDL_GL_SetSwapInterval(1);
    ImGui::SetCurrentContext(ctx.imgui());
    if (!ImGui_ImplOpenGL3_Init("#version 330 core"))
        return tl::unexpected(std::string("OpenGL çizicisi kurulamadı"));
    b->imgui_hazir_ = true;
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects())
        return tl::unexpected(std::string("OpenGL gölgelendiricileri derlenemedi"));
    // Every texture, the font atlas too, comes through the toolkit's deltas.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    if (!b->resim_programi_kur()) return tl::unexpected(std::string("OpenGL gölgelendiricileri derlenemedi"));
    b->sifirlama_durumu_ = reinterpret_cast<ResetStatus>(SDL_GL_GetProcAddress("glGetGraphicsResetStatus"));
    // Where the processor rasterises every pixel, a frame costs its area; a
    // GPU draws a whole window for little and keeps its swap in step with
    // the display.
    const auto* ad = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    b->parcali_ = ad != nullptr && secim::yazilim_gl_mi(ad) && pencere::alt_tampon_kopyalanir();
    return b;
}

Boyayici::~Boyayici() {
    if (SDL_GL_MakeCurrent(w_, gl_) == 0) {
        for (auto& [id, t] : dokular_) glDeleteTextures(1, &t.ad);
        if (resim_programi_ != 0) glDeleteProgram(resim_programi_);
        if (imgui_hazir_) {
            ImGui::SetCurrentContext(ctx_.imgui());
            ImGui_ImplOpenGL3_Shutdown();
        }
    }
    SDL_GL_DeleteContext(gl_);
}

bool Boyayici::resim_programi_kur() {
    const GLuint vs = golgelendirici(GL_VERTEX_SHADER, kResimKoseleri);
    const GLuint fs = golgelendirici(GL_FRAGMENT_SHADER, kResimBoyasi);
    if (vs != 0 && fs != 0) {
        resim_programi_ = glCreateProgram();
        glAttachShader(resim_programi_, vs);
        glAttachShader(resim_programi_, fs);
        glLinkProgram(resim_programi_);
    }
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    if (resim_programi_ == 0) return false;
    GLint tamam = GL_FALSE;
    glGetProgramiv(resim_programi_, GL_LINK_STATUS, &tamam);
    if (tamam != GL_TRUE) return false;
    resim_izdusum_yeri_ = glGetUniformLocation(resim_programi_, "ProjMtx");
    GLint onceki = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &onceki);
    glUseProgram(resim_programi_);
    glUniform1i(glGetUniformLocation(resim_programi_, "Texture"), 0);
    glUseProgram(GLuint(onceki));
    return true;
}

void Boyayici::resim_ciz(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* b = static_cast<const Boyayici*>(cmd->UserCallbackData);
    glDisable(GL_BLEND);
    glUseProgram(b->resim_programi_);
    glUniformMatrix4fv(b->resim_izdusum_yeri_, 1, GL_FALSE, &b->izdusum_[0][0]);
}

void Boyayici::resimleri_isaretle(ImDrawData* dd) {
    // ImGui's orthographic projection, the clip origin lower left.
    const float L = dd->DisplayPos.x, R = dd->DisplayPos.x + dd->DisplaySize.x;
    const float T = dd->DisplayPos.y, B = dd->DisplayPos.y + dd->DisplaySize.y;
    const float izdusum[4][4] = {{2.0f / (R - L), 0, 0, 0},
                                 {0, 2.0f / (T - B), 0, 0},
                                 {0, 0, -1.0f, 0},
                                 {(R + L) / (L - R), (T + B) / (B - T), 0, 1.0f}};
    std::copy_n(&izdusum[0][0], 16, &izdusum_[0][0]);
    // A texture counts as a picture when every draw of it in this frame is
    // one; textures not drawn keep what they were.
    std::map<TextureId, bool> cizilen;
    for (int n = 0; n < dd->CmdListsCount; ++n) {
        auto& cmds = dd->CmdLists[n]->CmdBuffer;
        for (int i = 0; i < cmds.Size; ++i) {
            ImDrawCmd& cmd = cmds[i];
            if (cmd.UserCallback == &opaque_image_marker) {
                cmd.UserCallback = &resim_ciz;
                cmd.UserCallbackData = this;
                if (i + 1 < cmds.Size && cmds[i + 1].UserCallback == nullptr)
                    cizilen.try_emplace(from_imgui(cmds[i + 1].TextureId), true);
                ++i;  // the picture's own command
                continue;
            }
            if (cmd.UserCallback == nullptr) cizilen[from_imgui(cmd.TextureId)] = false;
        }
    }
    for (auto& [id, resim] : cizilen)
        if (auto it = dokular_.find(id); it != dokular_.end()) it->second.resim = resim;
        else
            yeni_resimler_[id] = resim;
}

void Boyayici::guncelle(const TexturesDelta& delta) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Specifies the storage anew: blue first only as the driver's own
    // choice for blue-first pixels and an unsized format.
    auto tanimla = [](Doku& t, const ColorImage& img) {
        t.sira = depo_sirasi(t, img.order), t.en = img.width, t.boy = img.height;
        glTexImage2D(GL_TEXTURE_2D, 0, t.sira == PixelOrder::Bgra ? GL_RGBA : GL_RGBA8, GLsizei(img.width),
                     GLsizei(img.height), 0, format(img.order), GL_UNSIGNED_BYTE, img.rgba.data());
    };
    for (const auto& [id, d] : delta.set) {
        const auto& img = d.image;
        if (img.rgba.size() != std::size_t(img.width) * img.height * 4) continue;
        auto it = dokular_.find(id);
        if (d.pos) {
            if (it == dokular_.end()) continue;
            Doku& t = it->second;
            glBindTexture(GL_TEXTURE_2D, t.ad);
            // A whole-texture patch that calls for the other storage
            // specifies it anew; a smaller one is converted on the way in.
            if (depo_sirasi(t, img.order) != t.sira && d.pos->first == 0 && d.pos->second == 0 &&
                img.width == t.en && img.height == t.boy) {
                tanimla(t, img);
                continue;
            }
            glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(d.pos->first), GLint(d.pos->second), GLsizei(img.width),
                            GLsizei(img.height), format(img.order), GL_UNSIGNED_BYTE, img.rgba.data());
            continue;
        }
        if (it == dokular_.end()) {
            GLuint name = 0;
            glGenTextures(1, &name);
            const auto yeni = yeni_resimler_.find(id);
            it = dokular_.emplace(id, Doku{name, PixelOrder::Rgba, 0, 0, yeni != yeni_resimler_.end() && yeni->second})
                     .first;
        }
        Doku& t = it->second;
        glBindTexture(GL_TEXTURE_2D, t.ad);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(d.options.magnification));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(d.options.minification));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(d.options.wrap_mode));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(d.options.wrap_mode));
        tanimla(t, img);
    }
    yeni_resimler_.clear();
}

void Boyayici::serbest_birak(const TexturesDelta& delta) {
    for (const auto& id : delta.free) {
        auto it = dokular_.find(id);
        if (it == dokular_.end()) continue;
        glDeleteTextures(1, &it->second.ad);
        dokular_.erase(it);
    }
}

void Boyayici::kayip_denetle() {
    if (sifirlama_durumu_ == nullptr) return;
    if (const unsigned durum = sifirlama_durumu_(); durum != GL_NO_ERROR) {
        char metin[96];
        std::snprintf(metin, sizeof metin, "OpenGL bağlamı sıfırlandı, device lost (durum 0x%04X)", durum);
        gunluk::panik(metin, __FILE__, __LINE__);
    }
}

void Boyayici::dokulari_uygula(const TexturesDelta& delta) {
    if (delta.empty()) return;
    if (SDL_GL_MakeCurrent(w_, gl_) != 0)
        gunluk::panik(std::string("OpenGL bağlamı etkinleştirilemedi, device lost: ") + SDL_GetError(), __FILE__,
                      __LINE__);
    guncelle(delta);
    serbest_birak(delta);
    // The back buffer holds the old texels.
    degisen_.unut();
}

bool Boyayici::alana_sinirla(ImDrawData* dd, const Makas& alan, int fb_h) {
    const ImVec2 konum = dd->DisplayPos, olcek = dd->FramebufferScale;
    std::vector<ImVec4> kesimler;
    for (int n = 0; n < dd->CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : dd->CmdLists[n]->CmdBuffer) {
            if (cmd.UserCallback) continue;
            const Makas m = painter_makasi(cmd.ClipRect, konum, olcek, fb_h);
            Makas r;
            r.x = std::max(m.x, alan.x), r.y = std::max(m.y, alan.y);
            r.w = std::min(m.x + m.w, alan.x + alan.w) - r.x, r.h = std::min(m.y + m.h, alan.y + alan.h) - r.y;
            if (m.w <= 0 || m.h <= 0 || r.w <= 0 || r.h <= 0) r = Makas{};
            ImVec4 k;
            if (!makas_kesimi(r, konum, olcek, fb_h, k)) return false;
            kesimler.push_back(k);
        }
    std::size_t i = 0;
    for (int n = 0; n < dd->CmdListsCount; ++n)
        for (ImDrawCmd& cmd : dd->CmdLists[n]->CmdBuffer)
            if (!cmd.UserCallback) cmd.ClipRect = kesimler[i++];
    return true;
}

void Boyayici::ciz(ImDrawData* dd, const TexturesDelta& delta, Color32 zemin, int w, int h,
                   const std::vector<ScreenshotCallback>& ekranlar, bool tumu) {
    if (SDL_GL_MakeCurrent(w_, gl_) != 0)
        gunluk::panik(std::string("OpenGL bağlamı etkinleştirilemedi, device lost: ") + SDL_GetError(), __FILE__,
                      __LINE__);
    ImGui::SetCurrentContext(ctx_.imgui());
    const PikselAlani pencere_alani{0, 0, w, h};
    // Compared before the commands below are pointed at GL names.
    PikselAlani alan = parcali_ ? degisen_.karsilastir(dd, w, h) : pencere_alani;
    if (tumu || !delta.empty() || zemin != son_zemin_) alan = pencere_alani;
    son_zemin_ = zemin;
    // The scissor box of the part, rows from the bottom as GL counts them.
    const Makas parca{alan.x0, h - alan.y1, alan.x1 - alan.x0, alan.y1 - alan.y0};
    bool kismi = parcali_ && !(alan == pencere_alani);
    if (kismi && !alan.bos()) {
        const int fb_h = dd ? int(dd->DisplaySize.y * dd->FramebufferScale.y) : h;
        kismi = dd != nullptr && fb_h == h && alana_sinirla(dd, parca, fb_h);
        if (!kismi) alan = pencere_alani;
    }
    if (dd != nullptr) resimleri_isaretle(dd);
    guncelle(delta);
    glViewport(0, 0, w, h);
    glClearColor(zemin.r / 255.0f, zemin.g / 255.0f, zemin.b / 255.0f, 1.0f);
    // Nothing changed: the back buffer already holds the picture.
    const bool ayni = kismi && alan.bos();
    if (kismi && !ayni) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(parca.x, parca.y, parca.w, parca.h);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    } else if (!kismi) {
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (dd != nullptr && !ayni) {
        // ImGui's painter binds the GL name it finds in each command.
        for (int n = 0; n < dd->CmdListsCount; ++n) {
            for (ImDrawCmd& cmd : dd->CmdLists[n]->CmdBuffer) {
                if (cmd.UserCallback) continue;
                auto it = dokular_.find(from_imgui(cmd.TextureId));
                if (it == dokular_.end()) {
                    cmd.ElemCount = 0;
                    continue;
                }
                cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(it->second.ad));
            }
        }
        ImGui_ImplOpenGL3_RenderDrawData(dd);
    }
    if (!ekranlar.empty()) {
        auto resim = std::make_shared<ColorImage>();
        resim->width = std::uint32_t(w), resim->height = std::uint32_t(h);
        std::vector<std::uint8_t> ham(std::size_t(w) * h * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, ham.data());
        resim->rgba.resize(ham.size());
        const std::size_t row = std::size_t(w) * 4;
        for (int y = 0; y < h; ++y) {
            std::copy_n(ham.data() + std::size_t(h - 1 - y) * row, row, resim->rgba.data() + std::size_t(y) * row);
            for (std::size_t x = 3; x < row; x += 4) resim->rgba[std::size_t(y) * row + x] = 255;
        }
        std::shared_ptr<const ColorImage> paylasilan = resim;
        for (const auto& cb : ekranlar)
            if (cb) cb(paylasilan);
    }
    serbest_birak(delta);
    if (!parcali_)
        SDL_GL_SwapWindow(w_);
    else if (kismi && !ayni)
        pencere::alt_tampon_kopyala(parca.x, parca.y, parca.w, parca.h);
    else if (!kismi)
        pencere::alt_tampon_kopyala(0, 0, w, h);
    kayip_denetle();
}

}  // namespace qor_cizici::gl
