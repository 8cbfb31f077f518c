// The application's state and functions, shared by its two files: main.cpp
// (the life of the program: start-up, the event loop, shut-down) and
// scene.cpp (the GL side: scene set-up, the fixed state, the feedback pass,
// the draw pass with the buffer exchange and the frame clock, the reset).
#pragma once

#include <SDL.h>

#include "effect.h"
#include "utils.h"

// Both buffers and the initial data hold kParticleCount records.
inline const GLsizeiptr kParticleBytes = GLsizeiptr(kParticleCount) * GLsizeiptr(sizeof(Particle));
// Built with TF_GLES the program asks for an OpenGL ES 3.0 context: the
// shaders are GLSL ES 3.00 already and every call is in ES 3.0 as well.
#ifndef TF_GLES
#define TF_GLES 0
#endif
inline constexpr bool kGles = TF_GLES != 0;
// The window's initial size; the mouse position is divided by it.
inline constexpr int kRefWidth = 1280;
inline constexpr int kRefHeight = 720;

// Process-wide state of the application.
extern SDL_Window* window;
extern SDL_GLContext context;
extern GLuint feedbackProg;
extern GLuint particleProg;
extern GLuint vbo;  // source buffer: the next feedback pass reads it, the next draw pass draws it
extern GLuint tbo;  // target buffer: the next feedback pass writes it
extern Particle* data;  // the initial records, uploaded at start and on every reset
extern GLint uniform_feedback;
extern GLint uniform_feedback_time;
extern GLint uniform_feedback_mouse;
extern GLint uniform_feedback_resolution;
extern GLint uniform_time;
extern GLint uniform_mouse;
extern GLint uniform_resolution;
// The frame clock's uniforms (effectClock), -1 where a program lacks one.
extern GLint uniform_feedback_time_step;
extern GLint uniform_feedback_frame;
extern GLint uniform_time_step;
extern GLint uniform_frame;
extern float mouseX;  // window pixels, as SDL reports them: y grows downward
extern float mouseY;
extern Uint32 lastFrameTick;  // SDL's tick count at the end of the previous frame
extern float timeStep;      // the frame's time step in seconds (effectClock)
extern Uint32 frameIndex;   // frames since the start or the last reset

// scene.cpp
bool setUpScene();
void initGL(SDL_Window* win, int width, int height);
void resizeGL(SDL_Window* win, int width, int height);
void resetParticles();
void setMouse(Sint32 x, Sint32 y);
void updateFeedbackBuffer(GLuint program, int width, int height);
void drawGL(SDL_Window* win, GLuint program, GLuint buffer, int width, int height);

// main.cpp
bool loopIteration();
void main_loop();
int shutDown(int status);

// browser.cpp, in the browser build only: runs loopIteration once per
// animation frame and never returns.
void browserMainLoop();
