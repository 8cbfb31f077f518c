// A double-precision CPU model of the render vertex shader's particle motion,
// written from the documented steps (not from the GLSL text), and a CPU
// rasteriser of a frame of 1-pixel points built on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Deliberate changes to the model, for negative controls and for measuring
// how sensitive the outputs are to single-precision rounding.
struct ModelVariant {
    double rotationSign = 1.0;    // -1 turns both rotations the other way
    bool aspect = true;           // false leaves y without the width/height factor
    bool swapRedBlue = false;     // colour channels x and z exchanged
    // Every sine argument x becomes x + argumentNoise * |x| * u and every
    // sine value gains sineNoise * u', u and u' in [-1, 1] from a
    // deterministic sequence seeded by noiseSeed: the size of the errors that
    // forming x in single precision and evaluating the sine can make.
    double argumentNoise = 0.0;
    double sineNoise = 0.0;
    // The wrapped offset D and the fall-off weight F gain roundingNoise * u
    // (D relative to the size of the position it came from): single
    // precision resolves 1 - smoothstep near 0 only to about 2^-24.
    double roundingNoise = 0.0;
    uint32_t noiseSeed = 1;
};

struct VertexOutput {
    std::array<double, 4> position;  // gl_Position
    double pointSize;                // gl_PointSize
    std::array<double, 4> color;     // v_color
    std::array<double, 3> deflection;  // the accumulated push O
};

// The outputs of vertex `vertexIndex` for the uniforms `time` and
// `resolution` = (width, height).
VertexOutput modelVertex(double time, int vertexIndex, double width, double height,
                         const ModelVariant& variant = {});

// Largest deviation of each output group between the exact model and noisy
// variants of it: how far single-precision evaluation may honestly land.
struct Sensitivity {
    double position = 0;  // max over x, y, z of gl_Position
    double pointSize = 0;
    double color = 0;
    double deflection = 0;  // length of the change of O
};
Sensitivity modelSensitivity(double time, int vertexIndex, double width, double height,
                             const ModelVariant& noise, int seeds);

// An RGB image, 8 bits per channel, rows top first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// The frame of `count` points at `time` in a width x height viewport, cleared
// to `clear` with depth 1, each point drawn 1 pixel wide at the pixel its
// window position falls in, depth test LESS, colour written unchanged.
Image rasteriseFrame(double time, int count, int width, int height, const std::array<double, 3>& clear,
                     const ModelVariant& variant = {});
