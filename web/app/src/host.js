// The page's only way to the desktop host: the bridge object the host places
// into the page, wrapped so that the rest of the page never touches it directly.

const bridge = () => (typeof window !== 'undefined' ? window.pellumHost : undefined);

export const T = {
  on: !!bridge(),
  root: '',
  invoke(command, args) {
    const host = bridge();
    if (!host) return Promise.reject('桌面端不可用');
    return host.invoke(command, args || {});
  },
  src(path) {
    const host = bridge();
    return host ? host.convertFileSrc(path) : '';
  },
};
