in vec4 feedback_data_1;
in vec4 feedback_data_2;
out vec4 feedback_data_1_out;
out vec4 feedback_data_2_out;
uniform vec4 uniform_feedback;
uniform vec2 mouse;
uniform float time;
uniform vec2 resolution;
uniform float time_step;
const float kPull = 30.0;
const float kHome = 4.0;
const float kDamping = 2.0;
void main() {
    vec2 p = feedback_data_1.xy;
    vec2 v = feedback_data_1.zw;
    float dt = time_step;
    vec2 target;
    float k;
    if (uniform_feedback.x > 0.5) {
        target = vec2((mouse.x * 2.0 - 1.0) * resolution.x / resolution.y, 1.0 - mouse.y * 2.0);
        k = kPull * feedback_data_2.w;
    } else {
        float a = feedback_data_2.z + 6.28318531 * fract(time * 5.0);
        target = feedback_data_2.y * vec2(cos(a), sin(a));
        k = kHome;
    }
    v = (v + k * (target - p) * dt) * exp(-kDamping * dt);
    p += v * dt;
    feedback_data_1_out = vec4(p, v);
    feedback_data_2_out = feedback_data_2;
    gl_Position = vec4(0.0);
}
