def open_volumes(*a, **k):
    raise NotImplementedError
