namespace simhome { }
