in vec4 feedback_data_1;
in vec4 feedback_data_2;
uniform vec2 mouse;
uniform float time;
uniform vec2 resolution;
out vec4 v_color;
void main() {
    vec2 p = feedback_data_1.xy;
    float s = sqrt(clamp(length(feedback_data_1.zw) / 2.0, 0.0, 1.0));
    gl_Position = vec4(p.x * resolution.y / resolution.x, p.y, 0.0, 1.0);
    gl_PointSize = 1.5 + 1.5 * s;
    v_color = vec4(mix(vec3(0.25, 0.45, 1.0), vec3(1.0, 0.6, 0.2), s), 1.0);
}
